/*
 * Checks ZemData, a pointer with a size, and the base64 coder that carries it through JSON. The
 * data tests wrap values in Held, which retains on construction and releases at the end of the
 * scope, while the base64 tests go through encode and decode, which turn raw buffers into
 * std::string. A distinction runs through the data tests: a null pointer means missing data, while
 * a real pointer with size 0 means empty data, and the two differ in text, summary and equality.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/type/type_contract_harness.h"
#include "type/data.h"

namespace {

using zem::test::expectContract;
using zem::test::expectDefault;
using zem::test::takeText;

// The length comes from the string object, so zero bytes inside the data are encoded too.
std::string encode(const std::string &bytes) {
  return takeText(ZemBase64_encode(bytes.size(), reinterpret_cast<const unsigned char *>(bytes.data())));
}

std::string decode(const char *text) {
  // The odd starting value makes sure the decoder sets the size itself, even for empty or null
  // text; left alone, it would make the string below read 12345 bytes.
  uint64_t size = 12345;
  unsigned char *bytes = ZemBase64_decode(text, &size);
  // The decoder hands back a buffer even when there are no bytes, and the caller frees it.
  EXPECT_NE(bytes, nullptr);
  std::string result(reinterpret_cast<char *>(bytes), size);
  free(bytes);
  return result;
}

// Binary data the test holds for a scope.
struct Held {
  // A Held must not be copied: the copy would release without a retain of its own.
  explicit Held(ZemData d) : data(d) { ZemData_retain(d); }
  ~Held() { ZemData_release(data); }
  ZemData data;
};

TEST(Data, FollowsTheContract) {
  auto type = ZEM_TYPE_CONTRACT(ZemData);
  expectDefault(type, "null");
  // Three raw bytes and the six characters of " hello" make 9 bytes, a multiple of 3, so the
  // base64 text needs no padding.
  Held bytes(ZemData_makeFromText("\x01\x02\xff hello"));
  expectContract(type, bytes.data, R"("AQL\/IGhlbGxv")", "9 bytes of data");
  Held empty(ZemData_makeFromString(R"("")"));
  EXPECT_NE(empty.data.data, nullptr);
  EXPECT_EQ(empty.data.size, 0);
  expectContract(type, empty.data, R"("")", "0 bytes of data");
  expectContract(type, ZemData_make(0, nullptr), "null", "no data");
  EXPECT_EQ(ZemData_makeFromString("[1]").data, nullptr);
}

TEST(Data, ReadsBase64FromJsonAndCopiesOut) {
  // The count starts before the inner block and is read after it, once the Held destructors have
  // released their data.
  zem::test::HeapCheck heap;
  {
    Held three(ZemData_makeFromString(R"("AAEC")"));
    // The size has to be asserted first, because memcmp reads three bytes.
    ASSERT_EQ(three.data.size, 3);
    EXPECT_EQ(memcmp(three.data.data, "\x00\x01\x02", 3), 0);
    // Escaped slashes, as json-c writes them, decode as slashes.
    json_object *js = json_object_new_string("\\/\\/8=");
    Held again(ZemData_makeFromJson(js));
    // The JSON object goes away before the data is read, so the decoded bytes must not depend on
    // it.
    json_object_put(js);
    EXPECT_EQ(again.data.size, 2);
    EXPECT_EQ(memcmp(again.data.data, "\xff\xff", 2), 0);
    Held text(ZemData_makeFromText("a\nb"));
    char *copy = ZemData_copyToString(text.data);
    EXPECT_STREQ(copy, "a\nb");
    free(copy);
    // Missing data still copies out as a string of its own that has to be freed.
    copy = ZemData_copyToString(ZemData_make(0, nullptr));
    EXPECT_STREQ(copy, "");
    free(copy);
    EXPECT_EQ(ZemData_makeFromText(nullptr).data, nullptr);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(Data, ComparesBytesAndSortsMissingDataLast) {
  Held abc(ZemData_makeFromText("abc")), abd(ZemData_makeFromText("abd")), ab(ZemData_makeFromText("ab"));
  Held abcCopy(ZemData_makeFromText("abc"));
  ZemData none = ZemData_make(0, nullptr);
  EXPECT_TRUE(ZemData_areEqual(abc.data, abcCopy.data));
  EXPECT_FALSE(ZemData_areEqual(abc.data, abd.data));
  EXPECT_FALSE(ZemData_areEqual(abc.data, ab.data));
  EXPECT_TRUE(ZemData_areEqual(none, none));
  Held empty(ZemData_makeFromText(""));
  EXPECT_FALSE(ZemData_areEqual(empty.data, none));

  EXPECT_TRUE(ZemData_isLessThan(abc.data, abd.data));
  EXPECT_FALSE(ZemData_isLessThan(abd.data, abc.data));
  // A prefix is neither less nor greater.
  EXPECT_FALSE(ZemData_isLessThan(ab.data, abc.data));
  EXPECT_FALSE(ZemData_isLessThan(abc.data, ab.data));
  EXPECT_TRUE(ZemData_isLessThan(abc.data, none));
  EXPECT_FALSE(ZemData_isLessThan(none, abc.data));
  EXPECT_FALSE(ZemData_isLessThan(none, none));
}

TEST(Base64, EncodesWithPadding) {
  // Three bytes become four characters. One byte left over gives two characters and "==", two give
  // three and "=". The last row starts with a zero byte, so its length is given explicitly.
  struct Case {
    std::string bytes;
    const char *text;
  } cases[] = {
      {"", ""},        {"f", "Zg=="},         {"fo", "Zm8="},    {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(encode(c.bytes), c.text);
    EXPECT_EQ(decode(c.text), c.bytes) << c.text;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(decode(encode(all).c_str()), all);
}

TEST(Base64, SkipsLineBreaksAndStopsAtPadding) {
  // 300 bytes encode to 400 characters, which wrap into five lines of 76 and one of 20.
  std::string bytes(300, 0);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::string text = encode(bytes);
  std::string wrapped;
  for (size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\n";
  zem::test::LogCapture log;
  EXPECT_EQ(decode(wrapped.c_str()), bytes);
  // The backslash is skipped, leaving "/w==", which is the single byte 0xff.
  EXPECT_EQ(decode("Zm9v\\/w=="), std::string("foo\xff", 4));
  EXPECT_EQ(decode("Zg==Zm9v"), "f");          // after the padding nothing counts
  EXPECT_EQ(decode("Zm9vY"), "foo");           // one character left gives no byte
  EXPECT_EQ(decode(""), "");
  EXPECT_EQ(decode(nullptr), "");
  EXPECT_TRUE(log.warnings().empty());
}

TEST(Base64, WarnsAtACharacterOutsideTheAlphabet) {
  zem::test::LogCapture log;
  EXPECT_EQ(decode("Zm9v YmFy"), "foo");
  // A carriage return is outside the alphabet, though a lone line feed is skipped. The Y before it
  // holds only six bits, so just "foo" comes out.
  EXPECT_EQ(decode("Zm9vY\r\nmFy"), "foo");
  ASSERT_EQ(log.warnings().size(), 2u);
  EXPECT_EQ(log.warnings()[0],
            "Warning: Base64 text has a character outside the alphabet (byte 0x20 at position 5); decoded only "
            "the 3 bytes before it.");
  EXPECT_NE(log.warnings()[1].find("byte 0x0d at position 6"), std::string::npos) << log.warnings()[1];
}

}  // namespace
