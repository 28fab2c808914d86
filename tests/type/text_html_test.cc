/*
 * Checks how markup is stripped from a text and where the parser's messages go. The first tests
 * compare the stripped text with tables of expected results, including texts that pass through
 * without parsing. The later ones run parses on several threads and beside a foreign libxml2 error
 * handler, because the handler is state of each thread: it must be ours during our parse and the
 * previous one again afterwards.
 */
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/globals.h>
#include <libxml/xmlerror.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/type/text_test_util.h"
#include "type/text.h"

namespace {

using zem::test::HeapCheck;
using zem::test::HeldText;
using zem::test::take;

TEST(TextHtml, MarkupVanishesAndReferencesAreDecoded) {
  HeapCheck heap;
  zem::test::LogCapture log;
  // Tags leave no space behind, so two paragraphs run together as "onetwo". Script and style
  // contents are dropped whole, even where a script contains a bare "<", and a text made of
  // nothing else becomes empty, not null.
  struct Case {
    const char *html, *text;
  } cases[] = {
      {"<p>one</p><p>two</p>", "onetwo"},
      {"a<style>p { color: red }</style>b<script>if (a < b) x();</script>c", "abc"},
      {"<div><script>1</script><style>2</style><script>3</script>kept</div>", "kept"},
      {"<b>bold<i> and</i></b> plain", "bold and plain"},
      {"&lt;tag&gt; &amp; &eacute;&#233;&#x1F600;", "<tag> & \u00e9\u00e9\U0001F600"},
      {"<p>\u65e5\u672c <em>\u00e9t\u00e9</em></p>", "\u65e5\u672c \u00e9t\u00e9"},
      {"<!-- note -->text", "text"},
      {"<style>only</style>", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(take(ZemText_removeHtml(c.html)), c.text) << c.html;
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(TextHtml, TheTextSummaryStripsBackToTheText) {
  HeapCheck heap;
  for (const char *original : {"salt & pepper", "a < b & c", "\u00e9 & \U0001F600"}) {
    // The summary escapes and wraps: "a < b & c" turns into "<code>a &lt; b &amp; c</code>", and
    // stripping must undo both steps.
    char *summary = ZemText_getSummary(original);
    EXPECT_EQ(take(ZemText_removeHtml(summary)), original);
    free(summary);
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(TextHtml, TextWithoutMarkupIsCopiedUnparsed) {
  HeapCheck heap;
  // None of these has a "<" or a "&". Their blanks, and even the invalid byte 0xff, must come back
  // unchanged.
  for (const char *plain : {"  two  words \n", "a > b", "\u00e9t\u00e9\t", "ab\xff"}) {
    HeldText source(ZemText_make(plain));
    ZemText copy = ZemText_removeHtml(source);
    // The result must be a text of its own, since take consumes it while source still holds the
    // original.
    EXPECT_NE(copy, source.get());
    EXPECT_EQ(take(copy), plain);
  }
  EXPECT_EQ(take(ZemText_removeHtml("")), "");
  EXPECT_EQ(ZemText_removeHtml(nullptr), nullptr);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(TextHtml, MalformedMarkupRecoversAndParserMessagesReachTheLog) {
  HeapCheck heap;
  zem::test::LogCapture log;
  EXPECT_EQ(take(ZemText_removeHtml("<p>open <b>never closed")), "open never closed");
  // A stray end tag is dropped, but a lone "<" at the end stays as text.
  EXPECT_EQ(take(ZemText_removeHtml("a</i> b <")), "a b <");
  // Worker threads have their own libxml2 state: their messages come to the
  // log too.
  std::thread worker([] { EXPECT_EQ(take(ZemText_removeHtml("<p>x</q>&bogus;")), "x&bogus;"); });
  // Joining first makes sure the worker's message has arrived before the log is read.
  worker.join();
  EXPECT_TRUE(log.contains("Unexpected end tag : i (line 1)"));
  EXPECT_TRUE(log.contains("Unexpected end tag : q (line 1)"));
  for (const std::string &line : log.messages()) EXPECT_TRUE(line.starts_with("Error: ")) << line;
  EXPECT_EQ(heap.leaked(), 0);
}

// The parser sets itself up at the first parse: threads making the first
// parses of the process at once each get their own text back.
TEST(TextHtml, FirstParsesOnManyThreadsAtOnceAgree) {
  constexpr int kThreads = 8;
  // Sized before the threads start, so that each one writes only its own element and no lock is
  // needed.
  std::vector<std::string> texts(kThreads);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop goes on changing it while the threads run.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&texts, i] {
      const std::string html = "<p>thread <b>" + std::to_string(i) + "</b></p><script>x</script>";
      texts[i] = take(ZemText_removeHtml(html.c_str()));
    });
  for (std::thread &thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(texts[i], "thread " + std::to_string(i));
}

// Other code in the process may use libxml2 with handlers of its own: ours
// are set only around our own parses, on the parsing thread.
TEST(TextHtml, LibxmlReportsToUsOnlyWhileWeParse) {
  // A thread as another library would use it has libxml2's own handler.
  std::thread([] { EXPECT_EQ(xmlStructuredError, nullptr); }).join();

  // Static, because a lambda used as a C function pointer cannot capture anything. It is cleared
  // next in case the test runs more than once in one process.
  static std::vector<std::string> theirs;
  theirs.clear();
  xmlStructuredErrorFunc theirHandler = [](void *, xmlErrorPtr error) { theirs.push_back(error->message); };
  xmlSetStructuredErrorFunc(nullptr, theirHandler);
  zem::test::LogCapture log;
  EXPECT_EQ(take(ZemText_removeHtml("a</i> b")), "a b");
  EXPECT_TRUE(log.contains("Unexpected end tag : i (line 1)"));
  EXPECT_TRUE(theirs.empty());
  // The parse must leave the handler it found in place, not a null one.
  EXPECT_EQ(xmlStructuredError, theirHandler);

  // Emptied so that the check below sees only what the direct libxml2 call would add.
  log.clear();
  // Called without our code around it, so the report has to reach the foreign handler, which gets
  // it in spite of the two options that silence messages.
  htmlDocPtr document = htmlReadDoc(reinterpret_cast<const xmlChar *>("<p>x</q>"), "", "UTF-8",
                                    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
  xmlFreeDoc(document);
  EXPECT_FALSE(theirs.empty());
  EXPECT_TRUE(log.messages().empty());
  // Resets this thread's handler, so later tests do not report into the foreign list.
  xmlSetStructuredErrorFunc(nullptr, nullptr);
}

}  // namespace
