#pragma once
// The tracer and the trace channel classes of the system class switch.
#include "trace/channels/composite_channel.h"
#include "trace/channels/console_channel.h"
#include "trace/channels/formatter_channel.h"
#include "trace/channels/memory_channel.h"
#include "trace/channels/syslog_channel.h"
#include "trace/file/async_file_channel.h"
#include "trace/file/file_channel.h"
#include "trace/file/rotating_file_channel.h"
#include "trace/tracer/tracer.h"
