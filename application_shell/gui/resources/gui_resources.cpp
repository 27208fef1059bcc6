/*
 * Makes the compiled-in updater_gui resource collection available through Qt's resource system.
 */
#include "resources/gui_resources.h"

#include <QtGlobal>

void initialiseGuiResources()
{
    Q_INIT_RESOURCE(updater_gui);
}
