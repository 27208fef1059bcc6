#pragma once
// An acceptance fact as the tests write them: id, date and answer.
#include <cstdint>

#include "licensing/agreements/agreements_structures.h"

namespace licensing {
namespace agreements {
namespace testing {

inline AcceptanceFact Fact(const char* id, uint64_t date, bool accepted) {
  AcceptanceFact fact;
  fact.agreementId = id;
  fact.factModiticationDate = date;
  fact.accepted = accepted;
  return fact;
}

}  // namespace testing
}  // namespace agreements
}  // namespace licensing
