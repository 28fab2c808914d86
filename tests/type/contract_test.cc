/*
 * Checks the helpers that the value types share for their text forms: numbers, JSON, summaries and
 * enumerations. Numbers must be written and read alike whatever the process locale, which is
 * tested through the helpers and through two types built on them. JSON objects are counted by
 * reference, so each test either puts what it parsed or passes it to written, which does so.
 */
#include "type/contract.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <thread>

#include "tests/support/comma_locale.h"
#include "tests/support/skip.h"
#include "tests/type/type_contract_harness.h"
#include "type/audio_samples.h"
#include "type/point.h"

namespace {

using zem::test::takeText;

// Also checks that the returned length leaves out the terminating zero, as strlen does.
std::string formatted(double value) {
  char text[zem::type::kRealTextSize];
  size_t length = zem::type::formatReal(value, text);
  EXPECT_EQ(length, strlen(text));
  return text;
}

// Takes over the caller's reference: the object is put after its text is made, so it must not be
// used afterwards. Null is accepted and written as "null".
std::string written(json_object *json) {
  std::string text = takeText(zem::type::jsonText(json));
  json_object_put(json);
  return text;
}

// Seventeen significant digits are enough to tell any two doubles apart, so a value survives being
// written and read. That is why 0.1 becomes 0.10000000000000001, while 0.5, which is exact in
// binary, loses its trailing zeros. A float widened to double shows the float's own error:
// 0.10000000149011612.
TEST(NumberSyntax, RealsAreWrittenAsSeventeenSignificantDigitsWithoutTrailingZeros) {
  struct Case {
    double value;
    const char *text;
  } cases[] = {
      {0.5, "0.5"},
      {1, "1"},
      {2, "2"},
      {48000, "48000"},
      {-3, "-3"},
      {0, "0"},
      {-0.0, "-0"},
      {static_cast<float>(0.1), "0.10000000149011612"},
      {0.1, "0.10000000000000001"},
      {1e20, "1e+20"},
      {1e-7, "9.9999999999999995e-08"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "4.9406564584124654e-324"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(formatted(c.value), c.text);
    // The same text must come out of the JSON writer, whose own format for reals could differ from
    // formatReal's.
    EXPECT_EQ(written(zem::type::newJsonReal(c.value)), c.text);
  }
}

// The containers take over the members added to them, so the single put in written frees the whole
// tree. A real 1 stays "1" without a decimal point, and json-c escapes the slash in "a/b".
TEST(NumberSyntax, RealsInsideRecordsAndArraysKeepTheirForm) {
  json_object *point = json_object_new_object();
  zem::type::addMember(point, "x", zem::type::newJsonReal(1));
  zem::type::addMember(point, "y", zem::type::newJsonReal(2));
  EXPECT_EQ(written(point), R"({"x":1,"y":2})");

  json_object *array = json_object_new_array();
  json_object_array_add(array, zem::type::newJsonReal(0.5));
  json_object_array_add(array, json_object_new_int64(48000));
  json_object_array_add(array, nullptr);
  json_object_array_add(array, json_object_new_string("a/b"));
  EXPECT_EQ(written(array), R"([0.5,48000,null,"a\/b"])");
}

TEST(NumberSyntax, ReadingAndWritingIgnoreTheProcessLocale) {
  zem::test::CommaLocale comma;
  // Without such a locale the checks below would pass without testing anything, so the test is
  // skipped instead.
  if (!comma.isSet()) ZEM_TEST_SKIP("no locale with a decimal comma is installed");
  EXPECT_EQ(formatted(0.5), "0.5");
  // Under a decimal comma plain strtod would stop at the point and give 3.
  EXPECT_DOUBLE_EQ(zem::type::parseDouble("3.75"), 3.75);
  EXPECT_EQ(takeText(zem::type::realSummary(2.5)), "2.5");
  EXPECT_EQ(takeText(zem::type::formatSummary("%g", 2.5)), "2.5");
  // Members read with json-c's rules, strings included.
  ZemPoint3d point = ZemPoint3d_makeFromString(R"({"x":"1.5","y":2.25,"z":"-0.5e1"})");
  EXPECT_EQ(point.x, 1.5f);
  EXPECT_EQ(point.y, 2.25f);
  EXPECT_EQ(point.z, -5.0f);
  ZemAudioSamples samples = ZemAudioSamples_makeFromString(R"({"samples":["0.25",0.5,"1.5x"]})");
  ASSERT_EQ(samples.sampleCount, 3);
  EXPECT_EQ(samples.samples[0], 0.25);
  EXPECT_EQ(samples.samples[1], 0.5);
  EXPECT_EQ(samples.samples[2], 0) << "a string is read whole or not at all";
  ZemAudioSamples_retain(samples);
  ZemAudioSamples_release(samples);
}

// Leading blanks are skipped and reading stops at the first character that doesn't fit, so "
// 2.5xyz" gives 2.5. Text with no number at its start gives 0, as null does.
TEST(NumberSyntax, TextPrefixesAreReadAsStrtodReadsThem) {
  struct Case {
    const char *text;
    double value;
  } cases[] = {
      {"  2.5xyz", 2.5}, {"1e3", 1000}, {"0x10", 16}, {"abc", 0}, {"", 0}, {"-inf", -INFINITY}, {"-.5", -0.5},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(zem::type::parseDouble(c.text), c.value) << c.text;
    EXPECT_EQ(static_cast<double>(zem::type::parseLongDouble(c.text)), c.value) << c.text;
  }
  // Kept out of the table because NaN is not equal to itself and EXPECT_EQ would fail.
  EXPECT_TRUE(isnan(zem::type::parseDouble("nan")));
  EXPECT_EQ(zem::type::parseDouble(nullptr), 0);
}

TEST(TextForms, JsonIsParsedAndWrittenCompactly) {
  EXPECT_EQ(zem::type::parseJson(nullptr), nullptr);
  EXPECT_EQ(zem::type::parseJson(""), nullptr);
  EXPECT_EQ(zem::type::parseJson("{oops"), nullptr);
  EXPECT_EQ(written(zem::type::parseJson(" { \"a\" : [ 1 , true ] } ")), R"({"a":[1,true]})");
  EXPECT_EQ(written(nullptr), "null");
  // Each text is read on its own, as json-c reads it alone: an unfinished
  // one leaves nothing for the next to continue, not even half a surrogate
  // pair; long texts read the same.
  const std::string longText = "\"" + std::string(10000, 'x') + "\"";
  // The order matters: if the parser kept its state, "[1," followed by "2]" would read as [1,2].
  // The 5000 characters cut from the long text lack their closing quote.
  for (const std::string &text : {std::string("[1,"), std::string("2]"), std::string("2"), std::string("{\"a\":"),
                                  std::string("1 2"), std::string(R"("\ud800\u)"), std::string(R"("\u0041")"),
                                  longText, longText.substr(0, 5000)}) {
    EXPECT_EQ(written(zem::type::parseJson(text.c_str())), written(json_tokener_parse(text.c_str())))
        << text.substr(0, 20);
  }
  EXPECT_EQ(written(zem::type::parseJson(longText.c_str())), longText);
  std::string elsewhere;
  // Parsing must also work on a thread that has parsed nothing before.
  std::thread([&] { elsewhere = written(zem::type::parseJson("[\"y\"]")); }).join();
  EXPECT_EQ(elsewhere, R"(["y"])");
}

TEST(TextForms, MembersArePresentEvenWhenNull) {
  json_object *object = zem::type::parseJson(R"({"a":null,"b":3})");
  // Starts as a bad non-null pointer, so that the null check below proves readMember wrote to it.
  // It must not be followed before then.
  json_object *value = reinterpret_cast<json_object *>(1);
  EXPECT_TRUE(zem::type::readMember(object, "a", &value));
  EXPECT_EQ(value, nullptr);
  EXPECT_TRUE(zem::type::readMember(object, "b", &value));
  EXPECT_EQ(json_object_get_int(value), 3);
  // A missing member and a null one both leave value null; the return value alone tells them
  // apart.
  EXPECT_FALSE(zem::type::readMember(object, "c", &value));
  EXPECT_EQ(value, nullptr);
  json_object_put(object);

  json_object *array = zem::type::parseJson("[1]");
  EXPECT_FALSE(zem::type::readMember(array, "a", &value));
  EXPECT_FALSE(zem::type::readMember(nullptr, "a", &value));
  json_object_put(array);
}

TEST(Summaries, AreNewAllocationsNeverNull) {
  EXPECT_EQ(takeText(zem::type::copySummary("(no window)")), "(no window)");
  EXPECT_EQ(takeText(zem::type::copySummary(nullptr)), "");
  EXPECT_EQ(takeText(zem::type::formatSummary("%s <b>%d</b>", "x", 7)), "x <b>7</b>");
  struct Case {
    double value;
    const char *text;
  } cases[] = {{0.5, "0.5"},          {1e20, "1e+20"},      {1234567, "1.23457e+06"},
               {NAN, "nan"},          {-INFINITY, "-inf"},  {100000, "100000"},
               {0.0001, "0.0001"},    {0.00001, "1e-05"},   {-2, "-2"}};
  // Summaries use %g with its six significant digits, so 1234567 shortens to 1.23457e+06. 0.0001
  // is still written plainly, and 0.00001 is the first here to take an exponent.
  for (const Case &c : cases) EXPECT_EQ(takeText(zem::type::realSummary(c.value)), c.text) << c.text;
}

// The fixed underlying type makes values outside the list, such as 7 and -1 below, valid to cast
// to Side.
enum Side : int32_t { kLeft = 0, kCenter = 1, kRight = 2 };
constexpr zem::type::EnumerationValue<Side> kSides[] = {
    {kLeft, "left", "Left"},
    {kCenter, "center", "Center"},
    {kRight, "right", "Right"},
};

// Keywords match by exact case and only as JSON strings: "Right", the number 2 and ["left"] all
// fall back to kCenter. In the other direction the caller gives the fallback as text, which is
// used as it is, even when empty.
TEST(Enumerations, KeywordsAreExactAndUnknownValuesFallBack) {
  struct Case {
    const char *json;
    Side value;
  } cases[] = {
      {R"("left")", kLeft}, {R"("right")", kRight}, {R"("Right")", kCenter}, {R"("")", kCenter},
      {"2", kCenter},       {"null", kCenter},      {R"(["left"])", kCenter},
  };
  for (const Case &c : cases) {
    json_object *json = zem::type::parseJson(c.json);
    EXPECT_EQ(zem::type::enumerationFromJson(json, kSides, kCenter), c.value) << c.json;
    json_object_put(json);
  }
  EXPECT_EQ(written(zem::type::enumerationGetJson(kRight, kSides, "left")), R"("right")");
  EXPECT_EQ(written(zem::type::enumerationGetJson(static_cast<Side>(7), kSides, "left")), R"("left")");
  EXPECT_EQ(written(zem::type::enumerationGetJson(static_cast<Side>(-1), kSides, "")), R"("")");
  EXPECT_EQ(takeText(zem::type::enumerationGetSummary(kCenter, kSides, "")), "Center");
  EXPECT_EQ(takeText(zem::type::enumerationGetSummary(static_cast<Side>(9), kSides, "Left")), "Left");
}

}  // namespace
