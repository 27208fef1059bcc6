/*
 * Builds the download entries of one update run from the model. Each selected component's
 * catalogue items are grouped by index path. mergeComponentLists splits and de-duplicates their
 * component ids into a main and a fidgety list per key, using the model's fidgety map.
 * updateObjects then stamps kind and weight on each list and adds the self-update entry when
 * needed. It also adds the fixed entries for the updater's own index and the application.
 */
#include "update_objects/update_object_manager.h"

#include "exceptions/exceptions.h"
#include "settings/settings_object_utils.h"
#include "settings/updater_configuration_model.h"

#include <QMap>

namespace {

const QString separator = QStringLiteral(";");

// The separator goes only between parts: adding "B" to "" gives "B", and adding it to "A" gives
// "A;B".
void appendPart(QString& list, const QString& part)
{
    if (!list.isEmpty())
        list += separator;
    list += part;
}

} // namespace

UpdateObjectManager::UpdateObjectManager(IUpdaterConfigurationModel* model) : m_model(model)
{
    // Throws before the model is ever used; the type is then registered by name with Qt's
    // meta-type system.
    checkArgumentNotNull(model, "model");
    qRegisterMetaType<LoadingStructures>("LoadingStructures");
}

void mergeComponentLists(const QString& fidgetyList, const QString& componentList, QString& mainList,
                         QString& fidgetyOut)
{
    // Empty parts are kept, so "A;;B" yields an empty part that is merged like any other.
    const QStringList fidgetyParts = fidgetyList.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
    const QStringList componentParts = componentList.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
    // Taken once: duplicates are looked for only in the lists as they were before.
    const QStringList mainParts = mainList.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
    const QStringList fidgetyOutParts = fidgetyOut.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);

    for (const QString& part : componentParts) {
        // Example: fidgety list "B", components "A;B", both targets empty. A is not fidgety and
        // goes to main, giving "A"; B goes to the fidgety list, giving "B".
        const bool fidgety = fidgetyParts.contains(part);
        if (fidgety && !fidgetyOutParts.contains(part))
            appendPart(fidgetyOut, part);
        else if (!fidgety && !mainParts.contains(part))
            appendPart(mainList, part);
    }
}

LoadingStructures UpdateObjectManager::updateObjects()
{
    LoadingStructures result;

    const SdkSettings* sdk = m_model->sdkSettings();
    // For path "index" and file "u0607g.xml" the key is "index/u0607g.xml"; items without their
    // own tree go under it.
    const QString primaryIndexKey = convertVariant<QString>(sdk->primaryIndexRelativeUrlPath()->constVariant())
                                    + QLatin1Char('/')
                                    + convertVariant<QString>(sdk->primaryIndexFileName()->constVariant());

    // operator[] below makes a default entry for a new key, so every key used gets both a main and
    // a fidgety entry, even if one list stays empty.
    QMap<QString, LoadingStructure> mainEntries;
    QMap<QString, LoadingStructure> fidgetyEntries;
    bool selfUpdate = false;

    const CatalogueMap& catalogue = m_model->catalogueMap();
    const FidgetyMap& fidgeties = m_model->fidgetyMap();
    ComponentSettings* components = m_model->componentSettings();
    // Components with no catalogue entry of the same name are skipped.
    const QStringList names = objectPropertyNames(components);
    for (const QString& name : names) {
        const auto entry = catalogue.constFind(name);
        if (entry == catalogue.constEnd())
            continue;
        const QVariant property = components->property(name.toLatin1().constData());
        QObject* object = nullptr;
        // The property may hold a pointer to any QObject subclass, so the raw pointer is taken out
        // and checked with qobject_cast. Other values, such as a plain bool, give null and the
        // component is skipped.
        if (QMetaType::typeFlags(property.userType()) & QMetaType::PointerToQObject)
            object = *static_cast<QObject* const*>(property.constData());
        else
            object = property.value<BindableBool*>();
        const BindableBool* selected = qobject_cast<BindableBool*>(object);
        if (!selected || !selected->value())
            continue;

        for (const UpdatesItem& item : entry->second) {
            if (item.component.isEmpty())
                continue;
            const QString key = item.tree.isEmpty() ? primaryIndexKey : item.tree;
            LoadingStructure& main = mainEntries[key];
            LoadingStructure& fidgety = fidgetyEntries[key];
            mergeComponentLists(fidgeties.value(key), item.component, main.components, fidgety.components);
            // A substring match: any component id containing "SUPD", such as "XSUPDX", turns on
            // the self-update entry.
            if (!selfUpdate && item.component.contains(QLatin1String("SUPD"), Qt::CaseSensitive))
                selfUpdate = true;
        }
    }

    // Fidgety entries are inserted before main ones; a QMultiMap returns the latest value for a
    // key first, so main comes before fidgety for each key.
    for (auto it = fidgetyEntries.begin(); it != fidgetyEntries.end(); ++it) {
        it->kind = 1;
        it->weight = 7;
        result.insert(it.key(), it.value());
    }
    for (auto it = mainEntries.begin(); it != mainEntries.end(); ++it) {
        it->kind = 1;
        it->weight = 15;
        result.insert(it.key(), it.value());
    }
    // Added only when some selected item named a self-update component.
    if (selfUpdate)
        result.insert(QStringLiteral("updaters/updater.xml"),
                      LoadingStructure{QStringLiteral("SUPD"), QStringLiteral("Updater=*.*.*.*"), 1, 2});
    result.insert(QStringLiteral("index/u1313g.xml"),
                  LoadingStructure{QStringLiteral("Updater;VESK") + QStringLiteral(";LPXC"), QString(), 0, 1});
    // The empty key sorts first in the map.
    result.insert(QString(), LoadingStructure{QString(), QString(), 2, 1});
    return result;
}
