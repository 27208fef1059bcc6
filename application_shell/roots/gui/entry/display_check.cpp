#include "entry/display_check.h"

#include <QByteArray>

#include <dlfcn.h>

namespace {

// The X11 client library Qt's own plugin uses; without it the plugin cannot load
// either, and Qt reports that itself.
class XcbLibrary
{
public:
    XcbLibrary() : handle(dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL)) {}
    ~XcbLibrary()
    {
        if (handle)
            dlclose(handle);
    }
    XcbLibrary(const XcbLibrary&) = delete;
    XcbLibrary& operator=(const XcbLibrary&) = delete;

    // Whether a connection to the display named by DISPLAY can be made; true when the
    // library is not there to ask.
    bool connects() const
    {
        using Connect = void* (*)(const char*, int*);
        using HasError = int (*)(void*);
        using Disconnect = void (*)(void*);
        if (!handle)
            return true;
        auto connect = reinterpret_cast<Connect>(dlsym(handle, "xcb_connect"));
        auto hasError = reinterpret_cast<HasError>(dlsym(handle, "xcb_connection_has_error"));
        auto disconnect = reinterpret_cast<Disconnect>(dlsym(handle, "xcb_disconnect"));
        if (!connect || !hasError || !disconnect)
            return true;
        void* connection = connect(nullptr, nullptr);
        const bool ok = connection && hasError(connection) == 0;
        if (connection)
            disconnect(connection);
        return ok;
    }

private:
    void* handle;
};

} // namespace

QString missingDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return QString();
    // A Wayland session that Qt may choose by itself.
    if (platform.isEmpty() && !qgetenv("WAYLAND_DISPLAY").isEmpty())
        return QString();
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("no graphical display: DISPLAY is not set");
    if (!XcbLibrary().connects())
        return QStringLiteral("cannot open the display %1").arg(QString::fromLocal8Bit(display));
    return QString();
}
