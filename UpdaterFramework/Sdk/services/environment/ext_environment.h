#pragma once
// The host's table of %Name% variables and the start-up step that fills the
// folder variables.
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/system/interfaces/environment.h"

namespace larkspan {
namespace services {

struct ILarkspanExtEnvironment : yla::IObject {
  static constexpr yla::iid_t IID = 0xe402f00f;
  // Keeps the first value when the name is present.
  virtual yla::result_t AddVariable(const yla::wstring_t& name, const yla::wstring_t& value) = 0;
  virtual yla::result_t RemoveVariable(const yla::wstring_t& name) = 0;
  virtual yla::result_t SetVariable(const yla::wstring_t& name, const yla::wstring_t& value) = 0;
  // Like AddVariable, but the value is taken as it stands: a "%" in it (a folder
  // of that name) names no variable.
  virtual yla::result_t AddLiteralVariable(const yla::wstring_t& name, const yla::wstring_t& value) = 0;

 protected:
  ~ILarkspanExtEnvironment() = default;
};

constexpr yla::clsid_t kExtEnvironmentClsid = 0xdadac663;

// Creates the environment service and registers it in `locator`; throws on failure.
void RegisterExtEnvironment(yla::IServiceLocator* locator);

// Creates "<startDirectory>/Data" and adds ProductFolder, Data, DataFolder,
// SelfUpdateFolder, BaseFolder and Bases, each used literally when expanded;
// throws SystemException on failure.
// `startDirectory` has no trailing "/" (except the root itself).
void SetProcessEnvironment(yla::IServiceLocator* locator, const yla::wstring_t& startDirectory);

// Makes an environment object directly (tests and tools); one reference in *out.
yla::result_t CreateExtEnvironment(yla::IServiceLocator* locator, ILarkspanExtEnvironment** out);

}  // namespace services
}  // namespace larkspan
