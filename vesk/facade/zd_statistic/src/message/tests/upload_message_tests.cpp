/*
 * Checks the upload message helpers: the packet text wraps items verbatim, the default header
 * keeps its zero byte, the message serializes to the upload JSON form, and TextIO reads its own
 * copy of the text.
 */
#include "message/upload_message.h"

#include <gtest/gtest.h>

#include "testing/zd_test_host.h"
#include "vesk_tools/json_helpers.h"

namespace vesk {
namespace zd_statistic {
namespace {

using namespace testing;

std::string Str(const yla::string_t& s) { return std::string(s.data(), s.size()); }

yla::vector_t<yla::string_t> Items(std::initializer_list<const char*> texts) {
  yla::vector_t<yla::string_t> items;
  for (const char* t : texts) items.push_back(yla::string_t(t));
  return items;
}

TEST(PacketText, WrapsTheItemsUnchanged) {
  EXPECT_EQ(Str(BuildPacketText(Items({}))), "{\"array\":[]}");
  EXPECT_EQ(Str(BuildPacketText(Items({"{\"a\"=>1}"}))), "{\"array\":[{\"a\"=>1}]}");
  // Items are joined as raw bytes, so neither the arrow form nor an invalid byte is checked or
  // escaped.
  EXPECT_EQ(Str(BuildPacketText(Items({"1", "{\"b\":\"x,y\"}", "\xff"}))), "{\"array\":[1,{\"b\":\"x,y\"},\xff]}");
}

TEST(ProtectedHeader, DefaultKeepsItsTerminatingZero) {
  const yla::byte_vector_t header = DefaultProtectedHeader();
  ASSERT_EQ(header.size(), 15u);
  EXPECT_EQ(std::string(header.begin(), header.end()), std::string("{\"alg\":\"none\"}\0", 15));
  Message message;
  FillMessage(yla::string_t("ab"), header.data(), header.size(), &message);
  // "ab" encodes to "YWI=". The 15-byte header fills five whole groups, so its trailing zero shows
  // as the final "A" with no padding.
  EXPECT_EQ(Str(message.payload), "YWI=");
  ASSERT_EQ(message.signatures.size(), 1u);
  EXPECT_EQ(Str(message.signatures[0].protectedHeader), "eyJhbGciOiJub25lIn0A");
}

TEST(MessageBody, IsTheJsonStorageTextOfTheMessage) {
  ZdHost host;
  Message message;
  const yla::byte_vector_t header = DefaultProtectedHeader();
  FillMessage(yla::string_t("{\"array\":[1]}"), header.data(), header.size(), &message);
  yla::string_t body;
  vesk_tools::SerializeToJson(host.Locator(), yla::anyptr_t(&message, &kMessageDescriptor), UploadJsonOptions(), body);
  EXPECT_EQ(Str(body),
            "{\"payload\"=>\"eyJhcnJheSI6WzFdfQ==\",\"signatures\"=>[{\"protected\"=>\"eyJhbGciOiJub25lIn0A\"}]}");
}

TEST(TextIO, ReadsItsOwnCopyFromTheStart) {
  yla::string_t text("hello");
  yla::objptr_t<yla::IIO> io = yla::objptr_t<yla::IIO>::adopt(CreateTextIO(text));
  ASSERT_TRUE(io);
  // Changing the source after creation does not reach the reader, which holds its own copy.
  text.assign("changed");
  char buffer[16];
  uint32_t read = 0;
  ASSERT_EQ(io->Read(buffer, 3, &read), yla::sOk);
  EXPECT_EQ(std::string(buffer, read), "hel");
  // A read larger than what is left returns just the remaining two bytes.
  ASSERT_EQ(io->Read(buffer, sizeof buffer, &read), yla::sOk);
  EXPECT_EQ(std::string(buffer, read), "lo");
  // written starts at 1 so the test can show that Write clears it.
  uint32_t written = 1;
  EXPECT_EQ(io->Write("x", 1, &written), yla::eNotSupported);
  EXPECT_EQ(written, 0u);
}

}  // namespace
}  // namespace zd_statistic
}  // namespace vesk
