// Text, conversion, point, font, dictionary, fetch, image and layer-naming
// node classes, called directly; and the descriptors and metadata of every
// class of these families.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "composition/engine/consistency.h"
#include "node/dictionary.h"
#include "node/event.h"
#include "node/fetch.h"
#include "node/font.h"
#include "node/image.h"
#include "node/layer_name.h"
#include "node/logic.h"
#include "node/math.h"
#include "node/point.h"
#include "node/select.h"
#include "node/text.h"
#include "node/type_conversion.h"
#include "tests/library/layer_fixture.h"
#include "tests/node/held_lists.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"

namespace {

using zem::test::HeldLayer;
using zem::test::integerItems;
using zem::test::realItems;
using zem::test::textItems;
using zem::test::texts;

// Used where a double is wanted: the real inputs of the conversion tests and the sizes in
// PointWithinRectangle. Points have float coordinates, so that test makes a float NaN of its own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A text output, read and then released as the port that takes it would.
std::string take(ZemText text) {
  // The characters are copied before the reference count is touched, because the release below may
  // free a text that nobody else holds. A null output reads as "(null)", so a table can expect it
  // by plain string comparison and still tell it from an empty text.
  std::string read = text ? text : "(null)";
  ZemRetain(text);
  ZemRelease(text);
  return read;
}

// A file of the given bytes in a fresh folder, removed at the end.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string &bytes) {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/zem-node-XXXXXX";
    folder_ = mkdtemp(folder);
    path_ = folder_ + "/poem.txt";
    FILE *file = fopen(path_.c_str(), "wb");
    // Written by size and in binary mode, so NULs among the bytes reach the file as they are.
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }
  ~TemporaryFile() {
    // The file goes first, since rmdir removes only an empty folder.
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }
  // Borrowed from path_: the pointer is good only while this object lives. It is a plain path
  // without a scheme, which the fetch classes are expected to accept.
  ZemText url() const { return path_.c_str(); }
  // The constructor makes only poem.txt, so a fetch of this path has to fail. The string is
  // returned by value; a caller's c_str() on it lasts until the end of the call it is passed to.
  std::string missing() const { return folder_ + "/missing.txt"; }

 private:
  std::string folder_, path_;
};

// ---- Text -----------------------------------------------------------------------------------

TEST(TextAppend, PutsTheSeparatorBetweenItems) {
  zem::test::HeapCheck heap;
  struct Case {
    std::vector<const char *> items;
    // Passes a null list instead of an empty one; both must join to an empty text, which take()
    // tells from a null one.
    bool isNull;
    const char *separator;  // null: a null separator
    std::string joined;
  };
  std::vector<const char *> many(40, "x");
  const Case cases[] = {
      {{"a", "b", "c"}, false, ",", "a,b,c"},
      {{}, false, ",", ""},
      {{}, true, ",", ""},
      {{"solo"}, false, ",", "solo"},
      {{"a", "b"}, false, nullptr, "ab"},
      {{"a", nullptr, "c"}, false, "-", "a--c"},   // a null item leaves its separators side by side
      {{"a", "\xff", "c"}, false, "-", "a--c"},    // so does an item that is not UTF-8
      {{"é", "ü"}, false, " • ", "é • ü"},
      {many, false, "", std::string(40, 'x')},  // more items than fit inline
  };
  for (const Case &c : cases) {
    auto items = texts(c.items);
    // The separator is held around the call, as an input port would hold it, so that the class
    // cannot be the last to let go of it. In the null-separator row the retain and the release are
    // both given null.
    ZemText separator = c.separator ? ZemText_make(c.separator) : nullptr;
    ZemRetain(separator);
    ZemText composite = nullptr;
    // The cast turns the holder into the bare list handle, so that both arms of the conditional
    // have one type. The holder keeps its reference and lets go at the end of the loop body,
    // before the leak count is read.
    zem_text_append__nodeEvent(c.isNull ? nullptr : static_cast<ZemList_ZemText>(items), separator, &composite);
    EXPECT_EQ(take(composite), c.joined);
    ZemRelease(separator);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(TextMakeControlCode, MakesEachCharacter) {
  // Codes 0 to 6 each give a character, 5 and 6 being the em space and the en space. 7 and -1 lie
  // outside that range and must give an empty text; a null one would read as "(null)" and fail.
  const std::pair<int, const char *> cases[] = {{0, "\n"},          {1, "\r\n"},         {2, "\r"}, {3, "\t"},
                                                {4, " "},           {5, "\u2003"},       {6, "\u2002"}, {7, ""},
                                                {-1, ""}};
  for (const auto &[code, text] : cases) {
    ZemText made = nullptr;
    zem_text_make_controlCode__nodeEvent(static_cast<ZemControlCode>(code), &made);
    EXPECT_EQ(take(made), text) << code;
  }
}

TEST(TextReplaceSplit, ReplaceEveryOccurrenceAndSplitOnTheSeparator) {
  zem::test::HeapCheck heap;
  {
    // Made once and held for the whole block, because the rows of the table below keep bare
    // handles to them and hold no references of their own.
    ZemText text = ZemText_make("a_b__c"), underscore = ZemText_make("_"), space = ZemText_make(" "),
            empty = ZemText_make(""), ab = ZemText_make("ab");
    for (ZemText held : {text, underscore, space, empty, ab}) ZemRetain(held);
    ZemText modified = nullptr;
    zem_text_replace__nodeEvent(text, underscore, space, &modified);
    // Each of the three underscores is replaced by itself, so the pair in "b__c" becomes two
    // spaces and not one.
    EXPECT_EQ(take(modified), "a b  c");
    // The output still has the pointer from the call before, so finding null shows that the class
    // wrote it and did not just return early.
    zem_text_replace__nodeEvent(nullptr, underscore, space, &modified);
    EXPECT_EQ(modified, nullptr);
    zem_text_replace__nodeEvent(text, nullptr, space, &modified);
    // Compares handles, not characters: an equal copy would fail here.
    EXPECT_EQ(modified, text) << "nothing to find: the input itself";

    struct Case {
      ZemText text, separator;
      bool includeEmptyParts;
      std::vector<std::string> parts;
    };
    // "a_b__c" splits into a, b, an empty part and c; the empty part is kept only when
    // includeEmptyParts is true. The text "_" split on itself has nothing but empty parts, so
    // without them the list is empty.
    const Case cases[] = {
        {text, underscore, false, {"a", "b", "c"}},
        {text, underscore, true, {"a", "b", "", "c"}},
        {underscore, underscore, false, {}},
        {ab, empty, false, {"a", "b"}},  // single characters
        {nullptr, underscore, false, {}},                // a null text gives an empty list
        {text, nullptr, false, {}},
    };
    for (const Case &c : cases) {
      // Starts as null, so the assertion after the call shows that the class made a list even for
      // a null text or a null separator.
      ZemList_ZemText split = nullptr;
      zem_text_split_ZemText__nodeEvent(c.text, c.separator, c.includeEmptyParts, &split);
      ASSERT_NE(split, nullptr);
      EXPECT_EQ(textItems(split), c.parts) << (c.text ? c.text : "(null)");
      ZemList_ZemText_release(split);
    }
    for (ZemText held : {text, underscore, space, empty, ab}) ZemRelease(held);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// ---- Conversion -----------------------------------------------------------------------------

TEST(TypeDataText, TextOfFetchedDataUpToItsNul) {
  // The inner block ends before the leak count is read, so the temporary files and whatever else
  // is scoped to it are gone by then.
  zem::test::HeapCheck heap;
  {
    TemporaryFile file("Roses are red\nviolets are blue");
    ZemData data = {};
    zem_data_fetch__nodeEvent(file.url(), &data);
    // The class hands out its data unheld; the test takes the reference that a port would, and
    // gives it up once the text has been read.
    ZemData_retain(data);
    ZemText text = nullptr;
    zem_type_data_text__nodeEvent(data, &text);
    EXPECT_EQ(take(text), "Roses are red\nviolets are blue");
    ZemData_release(data);

    // Bytes that are not UTF-8 are said to be so, once, and so are bytes
    // left out after a NUL, and data of NULs alone; the NULs that end data
    // lose nothing. Fetched data is named by its URL (and counts the NUL
    // the fetch adds), other data is "The data".
    struct Case {
      std::string bytes;
      const char *text;
      std::string warning;  // after the data's name
    };
    // In "hi\0junk" the first NUL is at byte 2 of 7, which leaves 7 - 2 - 1 = 4 bytes after it. In
    // "hi\0\0\xff\0" the closing NUL doesn't count, so only bytes 3 and 4 are lost, and the stray
    // 0xff gives no UTF-8 warning because it lies past the end of the text. Strings with NULs are
    // built with an explicit length, as the literal alone would stop at the first one.
    const Case cases[] = {
        {std::string("hi\0junk", 7), "hi", " holds a NUL byte at byte 2: the text ends there, and the 4 bytes after it "
                                            "are left out."},
        {std::string("hi\0\0", 4), "hi", ""},
        {std::string("hi\0\0\xff\0", 6), "hi", " holds a NUL byte at byte 2: the text ends there, and the 2 bytes "
                                                 "after it are left out."},
        {std::string("\0\0", 2), "", " holds only NUL bytes, so it gives no text."},
        {"caf\xc3\xa9", "café", ""},
        {"ca\xc3(f", "(null)", " isn't UTF-8 text, so it gives no text."},
        {"a\x80", "(null)", " isn't UTF-8 text, so it gives no text."},
        {"\xff\xfe", "(null)", " isn't UTF-8 text, so it gives no text."},
    };
    for (const Case &c : cases) {
      // Both forms must give the same text and the same counts in the warning, although the
      // fetched data is one NUL longer than the made data.
      for (bool fetched : {false, true}) {
        SCOPED_TRACE(fetched ? "fetched" : "made");
        TemporaryFile file(c.bytes);
        ZemData held = {};
        if (fetched) {
          zem_data_fetch__nodeEvent(file.url(), &held);
        } else {
          // The extra byte is neither set nor counted in the size, so for a row without a NUL,
          // such as "café", the class has only the size to tell it where the text ends. The buffer
          // is handed to ZemData_make, and the test doesn't free it itself.
          auto *bytes = static_cast<unsigned char *>(malloc(c.bytes.size() + 1));
          memcpy(bytes, c.bytes.data(), c.bytes.size());
          held = ZemData_make(static_cast<ZemInteger>(c.bytes.size()), bytes);
        }
        ZemData_retain(held);
        // Made after the fetch and anew for each round, so it sees only what the conversion logs.
        zem::test::LogCapture log;
        zem_type_data_text__nodeEvent(held, &text);
        const std::string name = fetched ? "\"file://" + std::string(file.url()) + "\"" : "The data";
        // Comparing whole vectors checks the number of warnings as well as their words: exactly
        // one where the row has a warning, none where it is empty.
        EXPECT_EQ(log.warnings(), c.warning.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{"Warning: " + name + c.warning})
            << c.bytes;
        EXPECT_EQ(take(text), c.text);
        ZemData_release(held);
      }
    }
    // Once the fetched data is gone, other data at its address is not named.
    {
      TemporaryFile file(std::string("\0\0", 2));
      ZemData fetched = {};
      zem_data_fetch__nodeEvent(file.url(), &fetched);
      ZemData_retain(fetched);
      // Kept from before the release and used afterwards only as a key to look up; the bytes
      // behind it must not be read any more.
      unsigned char *address = fetched.data;
      ZemData_release(fetched);
      EXPECT_EQ(zem::node::fetchedFrom(address), "");
    }
    // No bytes at all give a null text, unlike data made only of NULs, which gives an empty text
    // and a warning.
    zem_type_data_text__nodeEvent(ZemData_make(0, nullptr), &text);
    EXPECT_EQ(text, nullptr);
    // A size that no count of bytes has reads as none.
    unsigned char byte = 'x';
    // Built as a plain value and neither retained nor released, since its byte lies on the stack.
    zem_type_data_text__nodeEvent(ZemData{-5, &byte, {}}, &text);
    EXPECT_EQ(text, nullptr);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(TypeConversion, NumbersAndPoints) {
  zem::test::HeapCheck heap;
  {
    struct ListCase {
      std::vector<ZemReal> reals;
      std::vector<ZemInteger> integers;
    };
    // Halves round away from zero: 1.5 gives 2, -1.5 gives -2 and -0.5 gives -1. NaN becomes 0,
    // and values beyond the integer range, infinities included, stop at INT64_MAX or INT64_MIN.
    const ListCase lists[] = {
        {{1.5, -1.5, 2.4}, {2, -2, 2}},
        {{}, {}},
        {{kNaN, kInf, -kInf, 1e300, -0.5}, {0, INT64_MAX, INT64_MIN, INT64_MAX, -1}},
    };
    for (const ListCase &c : lists) {
      ZemList_ZemInteger integers = nullptr;
      // The list made from the reals is a temporary, which lives until the end of this statement
      // and so outlasts the call that reads it.
      zem_type_list_real_integer__nodeEvent(zem::test::reals(c.reals), &integers);
      ASSERT_NE(integers, nullptr);
      EXPECT_EQ(integerItems(integers), c.integers);
      ZemList_ZemInteger_release(integers);
    }
    ZemList_ZemInteger integers = nullptr;
    zem_type_list_real_integer__nodeEvent(nullptr, &integers);
    ASSERT_NE(integers, nullptr) << "a null list gives an empty list";
    EXPECT_EQ(ZemListGetCount_ZemInteger(integers), 0u);
    ZemList_ZemInteger_release(integers);
  }
  EXPECT_EQ(heap.leaked(), 0);

  // The comparison has a tolerance: 0.00001 of either sign still counts as zero, while 0.00002 is
  // already true. NaN and both infinities count as nonzero.
  const std::pair<ZemReal, ZemBoolean> nonzero[] = {{0, 0},    {-0.0, 0}, {0.00001, 0}, {-0.00001, 0},
                                                    {0.00002, 1}, {-3, 1}, {kNaN, 1},     {kInf, 1},
                                                    {-kInf, 1}};
  for (const auto &[real, expected] : nonzero) {
    // 9 is neither of the two expected results, so a class that left its output alone would fail.
    ZemBoolean boolean = 9;
    zem_type_real_boolean__nodeEvent(real, &boolean);
    EXPECT_EQ(boolean, expected) << real;
  }

  ZemReal real = 0;
  zem_type_integer_real__nodeEvent(-7, &real);
  EXPECT_EQ(real, -7.0);
  zem_type_point2d_real_x__nodeEvent({0.1f, -2.5f}, &real);
  EXPECT_EQ(real, static_cast<double>(0.1f)) << "widened, not rounded to 0.1";
  zem_type_point2d_real_y__nodeEvent({0.1f, -2.5f}, &real);
  EXPECT_EQ(real, -2.5);
  // Both coordinates start at 9, so the 0 expected in y shows that the class writes the coordinate
  // it has no input for.
  ZemPoint2d point = {9, 9};
  zem_type_real_point2d_x__nodeEvent(0.1, &point);
  EXPECT_EQ(point.x, 0.1f);
  EXPECT_EQ(point.y, 0.0f);
}

// ---- Points ---------------------------------------------------------------------------------

TEST(PointGetMake, WidenAndNarrow) {
  ZemReal x = 0, y = 0;
  zem_point_get_ZemPoint2d__nodeEvent({1.5f, 0.1f}, &x, &y);
  EXPECT_EQ(x, 1.5);
  EXPECT_EQ(y, static_cast<double>(0.1f));
  ZemPoint2d point = {};
  // -1e40 is beyond the range of a float, whose largest magnitude is about 3.4e38, so narrowing
  // gives minus infinity and not the nearest finite value.
  zem_point_make_ZemPoint2d__nodeEvent(0.1, -1e40, &point);
  EXPECT_EQ(point.x, 0.1f);
  EXPECT_EQ(point.y, -std::numeric_limits<float>::infinity());
}

TEST(PointMakeCurve, SamplesTheCurveFromStartToEnd) {
  zem::test::HeapCheck heap;
  struct Case {
    ZemReal start, end;
    ZemCurve curve;
    ZemCurveEasing easing;
    ZemInteger count;
    std::vector<ZemReal> points;
  };
  // Point i of n lies at i / (n - 1) of the way, so the first and last points fall on start and
  // end. With five quadratic points the steps are 0, 0.25, 0.5, 0.75 and 1, and their squares are
  // the values in that row. A count of 1 would make the divisor zero, hence its own row.
  const Case cases[] = {
      {0, 1, ZemCurve_Linear, ZemCurveEasing_In, 3, {0, 0.5, 1}},
      {0.25, 3, ZemCurve_Linear, ZemCurveEasing_In, 1, {0.25}},  // one point: the start
      {1, 1, ZemCurve_Linear, ZemCurveEasing_In, 4, {1, 1, 1, 1}},
      {0, 1, ZemCurve_Quadratic, ZemCurveEasing_In, 5, {0, 0.0625, 0.25, 0.5625, 1}},
      {2, -2, ZemCurve_Linear, ZemCurveEasing_In, 5, {2, 1, 0, -1, -2}},
      {0, 1, ZemCurve_Linear, ZemCurveEasing_In, 0, {}},
      {0, 1, ZemCurve_Linear, ZemCurveEasing_In, -3, {}},
  };
  for (const Case &c : cases) {
    ZemList_ZemReal points = nullptr;
    zem_point_make_curve_ZemReal__nodeEvent(c.start, c.end, c.curve, c.easing, c.count, &points);
    // A count of zero or less must still give a list, though an empty one.
    ASSERT_NE(points, nullptr) << c.count;
    std::vector<ZemReal> found = realItems(points);
    // Fatal, because the loop below indexes c.points by the size of what was found.
    ASSERT_EQ(found.size(), c.points.size()) << c.count;
    for (size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(found[i], c.points[i], 1e-12) << c.count << " #" << i;
    ZemList_ZemReal_release(points);
  }
  // A count no memory holds is refused at once (logged), not appended to
  // until memory runs out.
  zem::test::LogCapture log;
  ZemList_ZemReal points = nullptr;
  zem_point_make_curve_ZemReal__nodeEvent(0, 1, ZemCurve_Linear, ZemCurveEasing_In, INT64_MAX, &points);
  EXPECT_EQ(ZemListGetCount_ZemReal(points), 0u);
  EXPECT_EQ(log.errors().size(), 1u);
  ZemList_ZemReal_release(points);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(PointWithinRectangle, EdgesAreInside) {
  // With this center, a rectangle 1 wide and 0.5 high spans x from -0.5 to 0.5 and y from 0 to
  // 0.5. A float holds all these bounds exactly, so the rows on an edge or a corner really test
  // equality. Comparisons with NaN are false, which puts a NaN coordinate or size outside.
  const ZemPoint2d center = {0, 0.25f};
  struct Case {
    ZemPoint2d point;
    ZemReal width, height;
    bool within;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{0, 0.25f}, 1, 0.5, true},        {{0.5f, 0.5f}, 1, 0.5, true},    {{-0.5f, 0}, 1, 0.5, true},
      {{0.50001f, 0.25f}, 1, 0.5, false}, {{0, 0.50001f}, 1, 0.5, false}, {{0, -0.0001f}, 1, 0.5, false},
      {{0, 0.25f}, 0, 0, true},          // a point of a rectangle
      {{0, 0.25f}, -1, 0.5, false},      // a negative width holds nothing
      {{nan, 0.25f}, 1, 0.5, false},     {{0, 0.25f}, kNaN, 0.5, false},  {{0, 0.25f}, kInf, kInf, true},
  };
  for (const Case &c : cases) {
    ZemBoolean within = 9;
    zem_point_within_rectangle__nodeEvent(c.point, center, c.width, c.height, &within);
    EXPECT_EQ(within, c.within) << c.point.x << ", " << c.point.y << " in " << c.width << " × " << c.height;
  }
}

// ---- Font, dictionary -----------------------------------------------------------------------

TEST(FontDictionaryMake, HoldTheirInputsAsGiven) {
  zem::test::HeapCheck heap;
  {
    ZemText name = ZemText_make("HelveticaNeue-Light");
    ZemRetain(name);
    ZemFont font = {};
    zem_font_make__nodeEvent(name, 28, 1, {1, 1, 1, 1}, ZemHorizontalAlignment_Right, 1.5, 2, &font);
    // The same handle is expected, not an equal text: the font refers to the name it was given.
    EXPECT_EQ(font.fontName, name);
    EXPECT_EQ(font.pointSize, 28);
    EXPECT_EQ(font.underline, 1u);
    EXPECT_EQ(font.color.a, 1);
    EXPECT_EQ(font.alignment, ZemHorizontalAlignment_Right);
    EXPECT_EQ(font.characterSpacing, 1.5);
    EXPECT_EQ(font.lineSpacing, 2);
    // ZemRetain returns the new count. The test holds one reference and this call adds the second;
    // 3 would mean the class had retained the name too. The two releases below undo this retain
    // and the first one.
    EXPECT_EQ(ZemRetain(name), 2) << "the class took no reference of its own";
    ZemRelease(name);
    ZemRelease(name);

    auto keys = texts({"x", "y"});
    auto values = zem::test::reals({1, 2});
    ZemDictionary_ZemText_ZemReal dictionary = {};
    zem_dictionary_make_ZemText_ZemReal__nodeEvent(keys, values, &dictionary);
    EXPECT_EQ(dictionary.keys, static_cast<ZemList_ZemText>(keys));
    EXPECT_EQ(dictionary.values, static_cast<ZemList_ZemReal>(values));
    // Keys and values are paired by position: "y" is the second key, so it finds the second value.
    EXPECT_EQ(ZemDictionaryGetValueForKey_ZemText_ZemReal(dictionary, "y"), 2);
    // The port's retain of the dictionary holds both lists.
    ZemDictionary_ZemText_ZemReal_retain(dictionary);
    // One reference belongs to the holder in keys, one to the dictionary's retain just above, and
    // the third is added by this call and dropped on the next line.
    EXPECT_EQ(ZemRetain(dictionary.keys), 3);
    ZemRelease(dictionary.keys);
    ZemDictionary_ZemText_ZemReal_release(dictionary);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// ---- Fetching -------------------------------------------------------------------------------

TEST(DataFetch, CountsTheNulAfterTheBytesInEveryForm) {
  zem::test::HeapCheck heap;
  {
    TemporaryFile file("two\nlines");
    TemporaryFile empty("");
    struct Case {
      std::string url;
      std::string bytes;  // the NUL included
    };
    const Case cases[] = {
        {file.url(), std::string("two\nlines\0", 10)},
        {empty.url(), std::string("\0", 1)},
        {"data:,plain%20text", std::string("plain text\0", 11)},
        {"data:text/plain;base64,aGk=", std::string("hi\0", 3)},  // decoded Base64 has no NUL of its own
        {"data:;base64,", std::string("\0", 1)},
    };
    for (const Case &c : cases) {
      ZemText url = ZemText_make(c.url.c_str());
      ZemRetain(url);
      ZemData data = {};
      zem_data_fetch__nodeEvent(url, &data);
      ZemData_retain(data);
      // Fatal, because the string below is built from data.data and data.size and would read out
      // of bounds if they were wrong.
      ASSERT_EQ(data.size, static_cast<ZemInteger>(c.bytes.size())) << c.url;
      ASSERT_NE(data.data, nullptr) << c.url;
      EXPECT_EQ(std::string(reinterpret_cast<char *>(data.data), data.size), c.bytes) << c.url;
      ZemData_release(data);
      ZemRelease(url);
    }

    zem::test::LogCapture log;
    // Filled with a size and an address that mean nothing, so a failed fetch has to clear both
    // fields to pass. The address is only compared, not read.
    ZemData data = {7, reinterpret_cast<unsigned char *>(1), {}};
    zem_data_fetch__nodeEvent(file.missing().c_str(), &data);
    EXPECT_EQ(data.size, 0);
    EXPECT_EQ(data.data, nullptr);
    // Counted before the fetch of a null URL below, so the test leaves open whether that one logs
    // anything.
    EXPECT_EQ(log.errors().size(), 1u);
    zem_data_fetch__nodeEvent(nullptr, &data);
    EXPECT_EQ(data.size, 0);
    EXPECT_EQ(data.data, nullptr);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(ImageFetchMap, MissingImageIsNullAndPassesThroughTheMap) {
  // The two fetches fail in different ways: the first finds no file, while the second reads bytes
  // that make no image. Each adds one error to the same log, hence the counts 1 and then 2.
  TemporaryFile file("not an image");
  zem::test::LogCapture log;
  ZemImage image = reinterpret_cast<ZemImage>(1);
  zem_image_fetch__nodeEvent(file.missing().c_str(), &image);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(log.errors().size(), 1u);
  zem_image_fetch__nodeEvent(file.url(), &image);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(log.errors().size(), 2u);

  ZemImage mapped = reinterpret_cast<ZemImage>(1);
  auto colors = zem::test::held<ZemList_ZemColor, ZemColor, ZemListCreate_ZemColor, ZemListAppendValue_ZemColor,
                                ZemList_ZemColor_release>({{0.21f, 0.27f, 0.12f, 1}, {0.6f, 0.6f, 0.6f, 1}});
  // The colors are real and held, so the missing image is the only reason for a null result.
  zem_image_color_map__nodeEvent(nullptr, colors, 1, &mapped);
  EXPECT_EQ(mapped, nullptr);
}

// ---- Layer name -----------------------------------------------------------------------------

// Whether the copy is the original but for new scene objects and meshes
// (with the same contents) all the way down.
void expectDeepCopy(const ZemSceneObject &original, const ZemSceneObject &copy, const std::string &path) {
  // The name of the object itself is left out, because naming a layer changes it at the root;
  // names further down are compared by the loop over the children. A failed ASSERT returns only
  // from the current call, so the caller goes on with the next child.
  EXPECT_EQ(copy.type, original.type) << path;
  EXPECT_EQ(memcmp(&copy.transform, &original.transform, sizeof(ZemTransform)), 0) << path;
  // Shader, text and font name must be the same handles, so a copy shares them with its original,
  // while meshes, child lists and child names must be new ones.
  EXPECT_EQ(copy.shader, original.shader) << path;
  EXPECT_EQ(copy.text, original.text) << path;
  EXPECT_EQ(copy.font.fontName, original.font.fontName) << path;
  EXPECT_EQ(copy.font.pointSize, original.font.pointSize) << path;
  if (original.mesh) {
    ASSERT_NE(copy.mesh, nullptr) << path;
    EXPECT_NE(copy.mesh, original.mesh) << path;
    ASSERT_EQ(copy.mesh->submeshCount, original.mesh->submeshCount) << path;
    for (unsigned s = 0; s < original.mesh->submeshCount; ++s) {
      const ZemSubmesh &a = original.mesh->submeshes[s], &b = copy.mesh->submeshes[s];
      ASSERT_EQ(b.vertexCount, a.vertexCount) << path;
      EXPECT_EQ(memcmp(b.positions, a.positions, a.vertexCount * sizeof(ZemPoint4d)), 0) << path;
    }
  } else {
    EXPECT_EQ(copy.mesh, nullptr) << path;
  }
  const uint64_t count = ZemListGetCount_ZemSceneObject(original.childObjects);
  ASSERT_EQ(ZemListGetCount_ZemSceneObject(copy.childObjects), count) << path;
  // Without children there is nothing to tell apart: both lists may then be the same null handle.
  if (count) {
    EXPECT_NE(copy.childObjects, original.childObjects) << path;
  }
  // List positions count from 1, and they also build the path shown in failures, such as root/2/1.
  for (uint64_t i = 1; i <= count; ++i) {
    ZemSceneObject a = ZemListGetValue_ZemSceneObject(original.childObjects, i);
    ZemSceneObject b = ZemListGetValue_ZemSceneObject(copy.childObjects, i);
    if (a.name) {
      ASSERT_NE(b.name, nullptr);
      EXPECT_NE(b.name, a.name) << path << " names are copied";
      EXPECT_STREQ(b.name, a.name) << path;
    }
    expectDeepCopy(a, b, path + "/" + std::to_string(i));
  }
}

// A group named "group" of a named text layer and a group holding another.
ZemLayer makeGroup() {
  // The name is set before the object goes into the list below, which is given the object as it
  // stands then. The nested group makes expectDeepCopy go down more than one level, and it meets
  // both named and unnamed objects on the way.
  ZemSceneObject one = zem::test::textObject("one");
  one.name = ZemText_make("first");
  ZemList_ZemLayer inner = ZemListCreate_ZemLayer();
  ZemListAppendValue_ZemLayer(inner, ZemLayer{zem::test::textObject("two")});
  ZemList_ZemLayer children = ZemListCreate_ZemLayer();
  ZemListAppendValue_ZemLayer(children, ZemLayer{one});
  ZemListAppendValue_ZemLayer(children,
                              ZemLayer_makeGroup(inner, ZemTransform2d_make({0.5f, 0}, 0.25, {2, 2})));
  ZemLayer group = ZemLayer_makeGroup(children, ZemTransform2d_make({0, 0.1f}, 0, {1, 1}));
  group.sceneObject.name = ZemText_make("group");
  // The group's lists hold the children now.
  ZemList_ZemLayer_release(inner);
  ZemList_ZemLayer_release(children);
  return group;
}

TEST(LayerName, CopiesTheLayerDeepAndNamesTheCopy) {
  zem::test::dejaVu();  // its name is made once for good
  zem::test::HeapCheck heap;
  {
    HeldLayer input(makeGroup());
    ZemText name = ZemText_make("1");
    ZemRetain(name);
    ZemLayer renamed = {};
    co_quillet_layer_name__nodeEvent(name, input.layer, &renamed);
    HeldLayer output(renamed);
    // The copy refers to the name it was given, unlike the names of the children, which are
    // duplicated.
    EXPECT_EQ(output.object().name, name) << "the very name handle";
    EXPECT_STREQ(input.object().name, "group");
    expectDeepCopy(input.object(), output.object(), "root");

    // The same inputs again: another copy, as deep.
    co_quillet_layer_name__nodeEvent(name, input.layer, &renamed);
    HeldLayer again(renamed);
    // Running the class again must not hand out the children of the earlier output.
    EXPECT_NE(again.object().childObjects, output.object().childObjects);
    expectDeepCopy(output.object(), again.object(), "again");

    // A missing name gives a layer without one; a layer without a name or
    // children is copied all the same.
    co_quillet_layer_name__nodeEvent(nullptr, input.layer, &renamed);
    HeldLayer unnamed(renamed);
    EXPECT_EQ(unnamed.object().name, nullptr);
    ZemLayer bare = ZemLayer{zem::test::textObject("bare")};
    HeldLayer bareInput(bare);
    co_quillet_layer_name__nodeEvent(name, bareInput.layer, &renamed);
    HeldLayer bareOutput(renamed);
    expectDeepCopy(bareInput.object(), bareOutput.object(), "bare");
    // The test gives up its own reference while the holders of the copies are still in scope; they
    // go at the end of the block, before the leaks are counted.
    ZemRelease(name);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(LayerName, AnOutputKeepsItsNameAliveUntilItIsReplaced) {
  // Called before the heap check starts, so that the font name, which is made once and kept, isn't
  // counted as a leak of this test.
  zem::test::dejaVu();
  zem::test::HeapCheck heap;
  {
    HeldLayer input(makeGroup());
    // The input port holds the first name; the class's output takes it.
    ZemText first = ZemText_make("first name");
    ZemRetain(first);
    ZemLayer output = {};
    co_quillet_layer_name__nodeEvent(first, input.layer, &output);
    ZemLayer_retain(output);  // as the engine retains a new output

    // The input moves on to a second name and lets go of the first.
    ZemText second = ZemText_make("second name");
    ZemRetain(second);
    ZemRelease(first);
    // The test has given up its reference by now, so the characters are there only because the
    // output's retain covers its name.
    EXPECT_STREQ(output.sceneObject.name, "first name");
    // One reference is the output's and one is added by this call; the release below puts the
    // count back to one.
    EXPECT_EQ(ZemRetain(first), 2) << "the output alone holds the old name";
    ZemRelease(first);

    // The next run replaces the output: the old name goes with it.
    ZemLayer replaced = output;
    co_quillet_layer_name__nodeEvent(second, input.layer, &output);
    ZemLayer_retain(output);
    ZemLayer_release(replaced);
    EXPECT_STREQ(output.sceneObject.name, "second name");
    ZemLayer_release(output);
    ZemRelease(second);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// ---- Every class ----------------------------------------------------------------------------

TEST(NodeClasses, DescriptorsFitTheirEntryPointsAndMetadataIsJson) {
  // Written out by hand: a new class is checked by this test only once it is added here.
  const zem::engine::NodeClassDescriptor *classes[] = {
      &zem::node::kLogicAreAllTrue,          &zem::node::kLogicAreAnyTrue,
      &zem::node::kLogicSwitch,              &zem::node::kMathAddZemInteger,
      &zem::node::kMathAddZemReal,           &zem::node::kMathSubtractZemInteger,
      &zem::node::kMathAreEqualZemInteger,   &zem::node::kMathCompareNumbersZemInteger,
      &zem::node::kMathMaxZemInteger,        &zem::node::kMathRound,
      &zem::node::kMathScaleZemReal,         &zem::node::kMathCountWithinRangeZemInteger,
      &zem::node::kMathCalculate,            &zem::node::kEventAllowFirst,
      &zem::node::kEventChanged2ZemInteger,  &zem::node::kEventAllowChanges2ZemInteger,
      &zem::node::kEventFireOnStart,         &zem::node::kSelectInBooleanZemInteger,
      &zem::node::kSelectInBooleanZemColor,  &zem::node::kSelectOutBooleanZemInteger,
      &zem::node::kSelectOutBooleanZemPoint2d, &zem::node::kSelectOutBooleanEvent,
      &zem::node::kSelectLatest2ZemInteger,  &zem::node::kSelectLatest2ZemColor,
      &zem::node::kSelectLatest2ZemPoint2d,  &zem::node::kSelectLatestList2ZemInteger,
      &zem::node::kSelectLatestList2ZemReal, &zem::node::kSelectLatestList2ZemText,
      &zem::node::kTextAppend,               &zem::node::kTextMakeControlCode,
      &zem::node::kTextReplace,              &zem::node::kTextSplitZemText,
      &zem::node::kTypeDataText,             &zem::node::kTypeIntegerReal,
      &zem::node::kTypeListRealInteger,      &zem::node::kTypePoint2dRealX,
      &zem::node::kTypePoint2dRealY,         &zem::node::kTypeRealBoolean,
      &zem::node::kTypeRealPoint2dX,         &zem::node::kPointGetZemPoint2d,
      &zem::node::kPointMakeZemPoint2d,      &zem::node::kPointMakeCurveZemReal,
      &zem::node::kPointWithinRectangle,     &zem::node::kFontMake,
      &zem::node::kDictionaryMakeZemTextZemReal, &zem::node::kDataFetch,
      &zem::node::kImageFetch,               &zem::node::kImageColorMap,
      &zem::node::kLayerName,
  };
  for (const zem::engine::NodeClassDescriptor *nodeClass : classes) {
    const std::string identifier(nodeClass->identifier);
    // Each problem is reported as a failure that doesn't stop the test, so one run shows them all.
    for (const std::string &problem : zem::engine::checkNodeClass(*nodeClass)) ADD_FAILURE() << problem;
    // Symbols can't contain dots, so an identifier a.b.c is looked up as a_b_c__moduleDetails.
    std::string symbol = identifier;
    for (char &c : symbol)
      if (c == '.') c = '_';
    symbol += "__moduleDetails";
    // The lookup covers the executable and the libraries loaded with it, so the record has to be
    // exported under this name. dlsym gives the address of a variable that is itself a pointer to
    // the text, hence the extra level of indirection.
    auto *details = static_cast<const char *const *>(dlsym(RTLD_DEFAULT, symbol.c_str()));
    ASSERT_NE(details, nullptr) << symbol;
    json_object *js = json_tokener_parse(*details);
    // Fatal, because the member lookups below need an object to look in.
    ASSERT_TRUE(json_object_is_type(js, json_type_object)) << identifier << ": " << *details;
    json_object *title = nullptr, *version = nullptr;
    // The length is asked for only once the member has been found, since title is still null
    // otherwise.
    EXPECT_TRUE(json_object_object_get_ex(js, "title", &title) && json_object_get_string_len(title) > 0)
        << identifier;
    EXPECT_TRUE(json_object_object_get_ex(js, "version", &version) && json_object_get_string_len(version) > 0)
        << identifier;
    // title and version are borrowed from js, so this one call frees them as well and has to come
    // after their last use.
    json_object_put(js);
  }
}

}  // namespace
