/*
 * Holds the fixed list of platform plug-ins and enters their keys in a registry.
 * registerAllPlugins() walks the table in order and asks the registry for a registrar per entry,
 * which records the key as a side effect. A key can be recorded once per registry, so the table
 * must not name the same one twice.
 */
#include "host/plugin_registry.h"

#include <stdexcept>

namespace veltrana::host {

const std::vector<PluginEntry> &pluginTable()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference. A new entry needs a key of its own: a repeated one would make
    // registerAllPlugins() throw when it reaches it.
    static const std::vector<PluginEntry> table = {
        {QStringLiteral("AppBadgePlugin"), QStringLiteral("application badge"), false},
        {QStringLiteral("SystemSettingsPlugin"), QStringLiteral("system settings opener"), false},
        {QStringLiteral("AudioSessionPlugin"), QStringLiteral("audio session"), true},
        {QStringLiteral("DocumentDatabasePlugin"), QStringLiteral("document database"), true},
        {QStringLiteral("FunctionsPlugin"), QStringLiteral("callable backend functions"), true},
        {QStringLiteral("DropTargetPlugin"), QStringLiteral("files dragged onto the window"), true},
        {QStringLiteral("DeviceInfoPlugin"), QStringLiteral("device information"), true},
        {QStringLiteral("FilePickerPlugin"), QStringLiteral("file picker"), true},
        {QStringLiteral("FileSelectorPlugin"), QStringLiteral("open and save panels"), true},
        {QStringLiteral("AnalyticsPlugin"), QStringLiteral("usage analytics"), true},
        {QStringLiteral("AuthPlugin"), QStringLiteral("accounts and sign-in"), true},
        {QStringLiteral("BackendCorePlugin"), QStringLiteral("backend core"), true},
        {QStringLiteral("CrashReportPlugin"), QStringLiteral("crash reports"), false},
        {QStringLiteral("MessagingPlugin"), QStringLiteral("push messaging"), true},
        {QStringLiteral("StoragePlugin"), QStringLiteral("object storage"), true},
        {QStringLiteral("SecureStoragePlugin"), QStringLiteral("secure key store"), true},
        {QStringLiteral("VideoThumbnailPlugin"), QStringLiteral("video thumbnails"), true},
        {QStringLiteral("GoogleSignInPlugin"), QStringLiteral("Google sign-in"), true},
        {QStringLiteral("EngineContextPlugin"), QStringLiteral("engine context"), false},
        {QStringLiteral("PackageInfoPlugin"), QStringLiteral("application name and version"), true},
        {QStringLiteral("PdfRendererPlugin"), QStringLiteral("PDF renderer"), true},
        {QStringLiteral("VectorAnimationPlugin"), QStringLiteral("vector animation runtime"), true},
        {QStringLiteral("SharePlugin"), QStringLiteral("share sheet"), false},
        {QStringLiteral("PreferencesPlugin"), QStringLiteral("preferences store"), true},
        {QStringLiteral("AppleSignInPlugin"), QStringLiteral("sign in with Apple"), false},
        {QStringLiteral("SqlitePlugin"), QStringLiteral("SQLite database"), true},
        {QStringLiteral("NativeExtensionsPlugin"), QStringLiteral("native extensions"), false},
        {QStringLiteral("UrlLauncherPlugin"), QStringLiteral("URL launcher"), true},
        {QStringLiteral("VideoCompressPlugin"), QStringLiteral("video compression"), true},
        {QStringLiteral("VideoPlayerPlugin"), QStringLiteral("video player"), true},
    };
    return table;
}

PluginRegistry::Registrar PluginRegistry::registrarForPlugin(const QString &key)
{
    // Checked before the append, so a refused key leaves the list as it was.
    if (_keys.contains(key))
        throw std::logic_error("plug-in registered twice: " + key.toStdString());
    _keys.append(key);
    return Registrar(key);
}

// Expects a registry that holds none of the table's keys. A second call on the same registry
// throws std::logic_error at the first entry, AppBadgePlugin, and adds nothing; a fresh registry
// takes the whole table again.
void registerAllPlugins(PluginRegistry &registry)
{
    // Just the key goes into the registry; an entry's description and flag stay in the table.
    for (const auto &entry : pluginTable()) {
        // The plug-ins keep no state on this platform: the App reaches the services
        // behind them through its own libraries, so registering is all there is.
        auto registrar = registry.registrarForPlugin(entry.key);
        (void)registrar;
    }
}

} // namespace veltrana::host
