#pragma once

#include <QList>
#include <QPair>
#include <QString>

// One index path with the ";"-separated component ids listed under it.
struct UpdatesItem
{
    QString tree;
    QString component;
};

struct CatalogueElement
{
    QString name;
    QString version;
    QList<UpdatesItem> updates;
};

struct CatalogueGroup
{
    QString name;
    QList<CatalogueElement> elements;
};

struct CataloguePage
{
    QString name;
    QList<CatalogueGroup> groups;
};

// first: the fidgety items; second: the pages.
using CatalogueContent = QPair<QList<UpdatesItem>, QList<CataloguePage>>;

// first: the element's version; second: its update items in file order.
using CatalogueEntry = QPair<QString, QList<UpdatesItem>>;
