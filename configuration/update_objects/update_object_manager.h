#pragma once

#include <QMetaType>
#include <QMultiMap>
#include <QObject>
#include <QString>

class IUpdaterConfigurationModel;

// One download entry of a run.
struct LoadingStructure
{
    QString components; // ";"-separated component ids
    QString filter;
    int kind = 0;       // how the run filters it: 0 the updater's own index, 1 chosen components or a
                        // self-update, 2 the application alone
    int weight = 0;     // share of the run's progress

    bool operator==(const LoadingStructure& other) const
    {
        return components == other.components && filter == other.filter && kind == other.kind
               && weight == other.weight;
    }
};

// Index-relative path to the entries under it.
using LoadingStructures = QMultiMap<QString, LoadingStructure>;

Q_DECLARE_METATYPE(LoadingStructure)
Q_DECLARE_METATYPE(LoadingStructures)

class IUpdateObjectManager : public QObject
{
    Q_OBJECT
public:
    IUpdateObjectManager() : QObject(nullptr) {}
    virtual LoadingStructures updateObjects() = 0;
};

// Turns the selected catalogue components into the entries of one update run.
class UpdateObjectManager : public IUpdateObjectManager
{
    Q_OBJECT
public:
    // Throws ArgumentException "model" for a null model.
    Q_INVOKABLE explicit UpdateObjectManager(IUpdaterConfigurationModel* model);

    LoadingStructures updateObjects() override;

private:
    IUpdaterConfigurationModel* m_model;
};

// Puts each component of componentList into fidgetyOut when fidgetyList names it, else
// into mainList, unless the target already listed it before this call.
void mergeComponentLists(const QString& fidgetyList, const QString& componentList, QString& mainList,
                         QString& fidgetyOut);
