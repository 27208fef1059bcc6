#pragma once
// Values a setting cannot take, whoever gives them: the settings file and the
// settings dialog refuse them alike, naming the value.
#include <QString>
#include <QVariant>

constexpr int kLowestProxyPort = 1;
constexpr int kHighestProxyPort = 65535;

bool isProxyPort(qlonglong port);

// For the value `stored` under `key` ("Group/Name") of the settings file: what
// makes it one the setting cannot take, naming it; empty when it can be taken.
QString refusedStoredValue(const QString& key, const QVariant& stored);
