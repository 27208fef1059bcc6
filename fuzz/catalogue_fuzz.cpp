// The component catalogue reader ("updater.xml") on any bytes.
#include <cstdint>
#include <stdexcept>

#include <QBuffer>

#include "catalogue/xml_parser.h"
#include "exceptions/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QBuffer buffer;
  buffer.setData(reinterpret_cast<const char*>(data), int(size));
  buffer.open(QIODevice::ReadOnly);
  XmlParser parser;
  // Parse errors that surface as runtime_error or ArgumentException are expected and swallowed;
  // any other exception escapes and ends the run.
  try {
    parser.load(&buffer);
    parser.parse();
  } catch (const std::runtime_error&) {
  } catch (const ArgumentException&) {
  }
  return 0;
}
