#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace veltrana::host {

// One native plug-in the host makes available to the App.
struct PluginEntry
{
    QString key;          // the plug-in's registration key
    QString description;  // what it provides
    bool reachedByApp;    // false: registered for completeness and never called
};

// The host's fixed table of plug-ins, in registration order.
const std::vector<PluginEntry> &pluginTable();

// Where plug-ins are registered. Each registration hands out a registrar for the key;
// the registry keeps the keys in the order they were registered.
class PluginRegistry
{
public:
    class Registrar
    {
    public:
        explicit Registrar(QString key) : _key(std::move(key)) {}
        const QString &key() const { return _key; }

    private:
        QString _key;
    };

    Registrar registrarForPlugin(const QString &key);
    bool isRegistered(const QString &key) const { return _keys.contains(key); }
    const QStringList &registeredKeys() const { return _keys; }

private:
    QStringList _keys;
};

// Registers every plug-in of pluginTable() with the registry, in table order, once.
void registerAllPlugins(PluginRegistry &registry);

} // namespace veltrana::host
