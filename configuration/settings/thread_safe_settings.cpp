/*
 * Keeps snapshots of settings groups that other threads can read. Each copy object connects to
 * valueChanged of every value it mirrors and, on any change, rereads all of them on the emitting
 * thread. ConnectionSettingsCopy builds a whole ConnectionValues and swaps it in under a mutex.
 * TraceSwitchCopy publishes one flag through an atomic. Both constructors call refresh once, so
 * the snapshot is filled before the first change arrives.
 */
#include "settings/thread_safe_settings.h"

#include "settings/settings_groups.h"

namespace {

template <typename Slot, typename Receiver>
void follow(const BindableObject* value, Receiver* receiver, Slot slot)
{
    // DirectConnection runs the slot synchronously in the emitting thread, so the snapshot is
    // already updated when valueChanged returns.
    QObject::connect(value, &BindableObject::valueChanged, receiver, slot, Qt::DirectConnection);
}

bool boolOf(const BindableObject* value)
{
    return convertVariant<bool>(value->constVariant());
}

int intOf(const BindableObject* value)
{
    return convertVariant<int>(value->constVariant());
}

QString textOf(const BindableObject* value)
{
    return convertVariant<QString>(value->constVariant());
}

} // namespace

ConnectionSettingsCopy::ConnectionSettingsCopy(const ConnectionSettings* settings, QObject* parent)
    : QObject(parent), m_settings(settings)
{
    // This list must name every value that refresh reads; a value left out would change without
    // the snapshot following it.
    const BindableObject* values[] = {
        settings->timeoutConnection(), settings->usePassiveFtpMode(), settings->useProxyServer(),
        settings->automaticallyDetectProxyServerSettings(), settings->useSpecifiedProxyServerSettings(),
        settings->addressProxyServer(), settings->portProxyServer(), settings->useAuthenticationProxyServer(),
        settings->userNameProxyServer(), settings->passwordProxyServer(), settings->byPassProxyServer(),
        settings->downloadPatches(), settings->retranslateDiffs()};
    for (const BindableObject* value : values)
        follow(value, this, &ConnectionSettingsCopy::refresh);
    refresh();
}

ConnectionValues ConnectionSettingsCopy::values() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The struct is copied while the lock is held, so a reader never sees a half-replaced
    // snapshot.
    return m_values;
}

void ConnectionSettingsCopy::refresh()
{
    const ConnectionSettings* s = m_settings;
    // The settings are read before the lock is taken, so readers wait only for the move of the
    // finished struct.
    ConnectionValues fresh;
    fresh.timeoutConnection = intOf(s->timeoutConnection());
    fresh.usePassiveFtpMode = boolOf(s->usePassiveFtpMode());
    fresh.useProxyServer = boolOf(s->useProxyServer());
    fresh.automaticallyDetectProxyServerSettings = boolOf(s->automaticallyDetectProxyServerSettings());
    fresh.useSpecifiedProxyServerSettings = boolOf(s->useSpecifiedProxyServerSettings());
    fresh.addressProxyServer = textOf(s->addressProxyServer());
    fresh.portProxyServer = intOf(s->portProxyServer());
    fresh.useAuthenticationProxyServer = boolOf(s->useAuthenticationProxyServer());
    fresh.userNameProxyServer = textOf(s->userNameProxyServer());
    fresh.passwordProxyServer = textOf(s->passwordProxyServer());
    fresh.byPassProxyServer = boolOf(s->byPassProxyServer());
    fresh.downloadPatches = boolOf(s->downloadPatches());
    fresh.retranslateDiffs = boolOf(s->retranslateDiffs());

    std::lock_guard<std::mutex> lock(m_mutex);
    m_values = std::move(fresh);
}

TraceSwitchCopy::TraceSwitchCopy(const AdditionalSettings* settings, QObject* parent)
    : QObject(parent), m_settings(settings)
{
    follow(settings->turnTrace(), this, &TraceSwitchCopy::refresh);
    refresh();
}

void TraceSwitchCopy::refresh()
{
    // The release store pairs with the acquire load in isOn, so a reader that sees the new flag
    // also sees the writes made before it.
    m_on.store(boolOf(m_settings->turnTrace()), std::memory_order_release);
}
