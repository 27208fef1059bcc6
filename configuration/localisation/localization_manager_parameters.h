#pragma once

#include <QString>

// Paths of the two text files the localisation managers read.
struct LocalizationManagerParameters
{
    QString uiFile;
    QString productsFile;
};
