#pragma once

#include <QMetaType>

// The kinds a setting's value may be read from: numbers, characters, texts,
// bytes, dates and times, addresses and ids. The tests' own list, against which
// the guard's is held.
inline bool settingKind(int kind)
{
    switch (kind) {
    case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float: case QMetaType::Long:
    case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort: case QMetaType::Char:
    case QMetaType::SChar: case QMetaType::UChar: case QMetaType::QChar: case QMetaType::QString:
    case QMetaType::QByteArray: case QMetaType::QDate: case QMetaType::QTime: case QMetaType::QDateTime:
    case QMetaType::QUrl: case QMetaType::QUuid:
        return true;
    default:
        return false;
    }
}
