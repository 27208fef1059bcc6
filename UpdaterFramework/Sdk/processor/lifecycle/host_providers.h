#pragma once
// The host's own services as the processor uses them; keeps the processor's
// code apart from the services' headers.
#include <cstdint>
#include <memory>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/types.h"

class QNimbleContainer;

namespace larkspan {
namespace services {
class QtWorkQueue;
}

namespace processor {

// Report adapter, proxy settings, categories, identity, environment, BL globals
// and last update, agreements state: in this order. The report adapter's work
// takes `runChannel`. Throws on failure.
void RegisterHostProviders(yla::IServiceLocator* locator, QNimbleContainer* container,
                           std::shared_ptr<services::QtWorkQueue> runChannel);

// Persistent-storage provider; a failure is silent.
void RegisterPersistentStorageProvider(yla::IServiceLocator* locator);

// The provider made, so its file ("%Data%/pstor.xml") is read, before anything
// asks for it: one that cannot be read throws, naming it and why.
void OpenPersistentState(yla::IServiceLocator* locator);

// The host's folders: the folder variables and the data folder (made when
// missing; a failure throws), then the queue service of the manifest gets
// "%Data%/queues" as its folder, so that the statistics sender's queues are
// kept there. Without a queue service in the manifest that step does nothing;
// its failure is traced, not thrown, as the programs send no statistics
// through it themselves.
void SetUpHostFolders(yla::IServiceLocator* locator, const yla::wstring_t& startDirectory);

// The 16-byte installation id; throws "Can't access bl globals" / "Can't get pcid".
void ReadPcid(yla::IServiceLocator* locator, uint8_t (&pcid)[16]);

// "Smoother getting failed" / "Task weights not setted".
void SetTasksWeights(yla::IServiceLocator* locator, const yla::vector_t<uint32_t>& weights);
// A failed lookup throws GetInterfaceException.
void PlaceReportHeader(yla::IServiceLocator* locator);
void PlaceReportFooter(yla::IServiceLocator* locator);

// "Can't access lpxc last update" and the operation's own message.
void SetLpxcLastUpdateDate(yla::IServiceLocator* locator, uint32_t date);
uint32_t GetLpxcLastUpdateDate(yla::IServiceLocator* locator);

}  // namespace processor
}  // namespace larkspan
