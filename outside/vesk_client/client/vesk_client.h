#pragma once
// Our network-statement client. This machine has no route to the maker's
// cloud network, so the client keeps its settings and configuration, answers
// the host's wake-up and flush, and its send checker lets no statistic go:
// whoever asks keeps the statistic for a later send.
#include <mutex>

#include "vesk/facade/send_checker.h"
#include "outside/vesk_client/vesk_contract.h"
#include "yla/rtl/object/object.h"

namespace vesk_module {

// The configuration that a receiver prepared, committed or rolled back.
class ConfigReceiverState {
 public:
  yla::result_t Prepare(const vesk::VeskConfig* config);
  yla::result_t Commit(const vesk::VeskConfig* config);
  yla::result_t Rollback();
  // The committed configuration's sections.
  vesk::VeskConfig Committed();

 private:
  std::mutex m_mutex;
  bool m_prepared = false;
  vesk::VeskConfig m_pending;
  vesk::VeskConfig m_committed;
};

class PQueueSender : public yla::ObjectRootEx<yla::AllocatorStrategy>, public vesk::IPQueueSenderConstruct {
 public:
  using interfaces = yla::InterfaceList<vesk::IPQueueSenderConstruct>;
  static constexpr yla::clsid_t CLSID = vesk::kPQueueSenderClsid;
  explicit PQueueSender(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}
  yla::result_t Construct(const vesk::PQueueSenderSettings* settings) override;
  uint32_t Period() const { return m_settings.value; }

 private:
  vesk::PQueueSenderSettings m_settings;
};

class VeskChecker : public yla::ObjectRootEx<yla::AllocatorStrategy>,
                    public vesk::IVeskCheckerConstruct,
                    public vesk::facade::ISendChecker,
                    public vesk::IVeskConfigReceiver {
 public:
  using interfaces = yla::InterfaceList<vesk::IVeskCheckerConstruct, vesk::facade::ISendChecker,
                                        yla::Face<vesk::IVeskConfigReceiver, yla::AlsoIds<vesk::kVeskConfigReceiverBId>>>;
  static constexpr yla::clsid_t CLSID = vesk::kVeskCheckerClsid;
  explicit VeskChecker(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}

  yla::result_t Construct(const vesk::VeskCheckerSettings* settings) override;
  // 1 and no sender: nothing can be sent from here.
  yla::result_t GetSender(const char16_t* kindFirst, const char16_t* kindLast,
                          vesk::facade::IStatisticObjectSender** out) override;
  yla::result_t PrepareConfig(const vesk::VeskConfig* config) override { return m_config.Prepare(config); }
  yla::result_t CommitConfig(const vesk::VeskConfig* config) override { return m_config.Commit(config); }
  yla::result_t RollbackConfig() override { return m_config.Rollback(); }

 private:
  ConfigReceiverState m_config;
};

class VeskClient : public yla::ObjectRootEx<yla::AllocatorStrategy>,
                   public vesk::IVeskConstruct,
                   public vesk::IVeskWakeUp,
                   public vesk::IVeskStatisticsFlush,
                   public vesk::IVeskConfigReceiver {
 public:
  using interfaces = yla::InterfaceList<vesk::IVeskConstruct, vesk::IVeskWakeUp, vesk::IVeskStatisticsFlush,
                                        yla::Face<vesk::IVeskConfigReceiver, yla::AlsoIds<vesk::kVeskConfigReceiverAId>>>;
  static constexpr yla::clsid_t CLSID = vesk::kVeskClsid;
  explicit VeskClient(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}

  yla::result_t Construct(const vesk::VeskSettings* settings) override;
  // Nothing is queued here, so the flush completes at once.
  yla::result_t Flush(vesk::IVeskStatFlushCompletionCallback* callback) override;
  yla::result_t PrepareConfig(const vesk::VeskConfig* config) override { return m_config.Prepare(config); }
  yla::result_t CommitConfig(const vesk::VeskConfig* config) override { return m_config.Commit(config); }
  yla::result_t RollbackConfig() override { return m_config.Rollback(); }
  vesk::VeskConfig Committed() { return m_config.Committed(); }

 private:
  std::mutex m_mutex;
  vesk::VeskSettings m_settings;
  ConfigReceiverState m_config;
};

yla::result_t VeskGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid, yla::IObjectFactory** out);

}  // namespace vesk_module
