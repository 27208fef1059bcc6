#pragma once

#include "container/qnimble_container.h"

// Registers an object the container then owns and deletes, with lifestyle 1.
template <typename TInterface, typename TImplementation>
inline void registerOwnedInstance(QNimbleContainer* container, TImplementation* instance, const QString& tag)
{
    InstanceDescription description =
        QNimbleContainer::makeInstanceDescription(&TImplementation::staticMetaObject, Singleton, tag, instance);
    try {
        container->registerDescription(QString::fromLatin1(TInterface::staticMetaObject.className()), description);
    } catch (...) {
        // A refused registration leaves the object with nobody to delete it.
        if (static_cast<QObject*>(instance) != container)
            delete instance;
        throw;
    }
}

// The lifestyle parameter of singleton registrations.
inline const RegistrationParameter& singletonLifestyle()
{
    static const RegistrationParameter parameter(static_cast<int>(Singleton));
    return parameter;
}

