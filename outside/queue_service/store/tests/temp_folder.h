#pragma once
// A fresh folder under the temporary directory, removed with its content.
#include <string>

#include "testing/temp_folder.h"

namespace queue_service {
namespace testing {

class TempFolder {
 public:
  const std::string& Path() const { return m_folder.Path(); }

 private:
  larkspan_testing::TempFolder m_folder{"lkq_"};
};

}  // namespace testing
}  // namespace queue_service
