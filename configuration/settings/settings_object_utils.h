#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Generic handling of settings objects: QObjects whose properties hold bindable values.
QString objectClassName(const QObject* object);
int objectPropertyCount(const QObject* object);
// Meta-object properties from index 0 (so "objectName" first), then dynamic ones.
QStringList objectPropertyNames(const QObject* object);

// Throws InvalidCastException for objects of different classes, before any change.
void copySettingsObject(QObject* target, const QObject* source);
bool equalSettingsObjects(const QObject* a, const QObject* b);
