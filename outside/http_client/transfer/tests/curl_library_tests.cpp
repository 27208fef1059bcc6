// A program (a module) that links our transfers does not load libcurl and
// the thirty libraries it brings until it transfers something.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "transfer/curl_transfer.h"

namespace {

bool CurlMapped() {
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (library) dlclose(library);
  return library != nullptr;
}

TEST(CurlLibrary, IsLoadedByTheFirstTransferOnly) {
  EXPECT_FALSE(CurlMapped()) << "libcurl was loaded with the program";
  network_services::Transfer transfer{network_services::TransferOptions()};
  EXPECT_TRUE(network_services::CurlReady());
  EXPECT_TRUE(CurlMapped());
}

}  // namespace
