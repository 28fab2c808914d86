// The live-edit diff's verdicts for nodes and ports.

#include "runtime/composition_diff.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <atomic>
#include <cstring>
#include <string>

#include "tests/support/log_capture.h"

namespace {

// json-c parses counted while `countingParses` is set (see below).
std::atomic<bool> countingParses{false};
// Set to zero by the test that reads it, just before it starts counting.
std::atomic<int> parses{0};

}  // namespace

// Every parse of this executable comes here first.
extern "C" json_object *json_tokener_parse(const char *text) {
  using Parse = json_object *(*)(const char *);
  // RTLD_NEXT finds the definition after this one in the search order, json-c's own. Calling the
  // function by name would come back here and recurse without end. The static keeps the lookup to
  // one.
  static const auto parse = reinterpret_cast<Parse>(dlsym(RTLD_NEXT, "json_tokener_parse"));
  if (countingParses) ++parses;
  return parse(text);
}

namespace {

// For tests that want the verdict alone: the record findNode may hand out is a reference the
// caller must release, and json_object_put accepts null when there is none.
ZemCompositionDiff::Verdict verdictOf(ZemCompositionDiff &diff, const char *node) {
  json_object *record = nullptr;
  int verdict = diff.findNode(node, &record);
  json_object_put(record);
  return static_cast<ZemCompositionDiff::Verdict>(verdict);
}

// Passes a heap copy that the tests neither keep nor free, so literals and short-lived strings can
// be given.
void setDiff(ZemCompositionDiff &diff, const char *text) { diff.setDiff(strdup(text)); }

// All three objects are needed for a replacement: the "map" object ties the two names together,
// while "remove" and "add" make it count as more than a rename.
const char *const kReplacement =
    R"([{"remove":"PlayAudioFile"},{"add":"PlayAudioFile2"},)"
    R"({"map":"PlayAudioFile","to":"PlayAudioFile2","ports":[{"map":"finishedPlayback","to":"finishedPlayback"}]}])";

// With no diff set, a node of any name counts as both added and removed, and no record is handed
// out.
TEST(CompositionDiff, WithoutADiffEveryNodeStartsOrStops) {
  ZemCompositionDiff diff;
  EXPECT_TRUE(diff.isCompositionStartingOrStopping());
  json_object *record = nullptr;
  EXPECT_EQ(diff.findNode("Any", &record), ZemCompositionDiff::kStartingOrStopping);
  EXPECT_EQ(record, nullptr);
  EXPECT_TRUE(diff.isNodeBeingAddedOrReplaced("Any", &record));
  EXPECT_TRUE(diff.isNodeBeingRemovedOrReplaced("Any", &record));
}

// Both names of a replacement get the same verdict, the old and the new; which side a node is on
// has to be read from its record.
TEST(CompositionDiff, VerdictsForKeptAddedRemovedAndRenamedNodes) {
  struct Case {
    const char *diff, *node;
    ZemCompositionDiff::Verdict verdict;
  } const cases[] = {
      {R"([{"add":"PlayAudioFile2"}])", "PlayAudioFile2", ZemCompositionDiff::kAdded},
      {R"([{"add":"PlayAudioFile2"}])", "Other", ZemCompositionDiff::kKept},
      {R"([{"remove":"PlayAudioFile"}])", "PlayAudioFile", ZemCompositionDiff::kRemoved},
      {kReplacement, "PlayAudioFile", ZemCompositionDiff::kReplaced},
      {kReplacement, "PlayAudioFile2", ZemCompositionDiff::kReplaced},
      {kReplacement, "Untouched", ZemCompositionDiff::kKept},
      // A rename without its "add" and "remove" objects counts as kept.
      {R"([{"map":"Old","to":"New"}])", "Old", ZemCompositionDiff::kKept},
      {R"([{"map":"Old","to":"New"}])", "New", ZemCompositionDiff::kKept},
      // Named only as the value of some other member: kept.
      {R"([{"comment":"PlayAudioFile"}])", "PlayAudioFile", ZemCompositionDiff::kKept},
      // Values of other types compare by their JSON text.
      {R"([{"add":12}])", "12", ZemCompositionDiff::kAdded},
  };
  for (const Case &c : cases) {
    // A new diff for each case, so nothing read for one carries over to the next.
    ZemCompositionDiff diff;
    setDiff(diff, c.diff);
    EXPECT_EQ(verdictOf(diff, c.node), c.verdict) << c.diff << " / " << c.node;
  }
}

// A plain add answers yes to the first question only, a plain remove to the second only, and a
// node not named to neither.
TEST(CompositionDiff, NodeQuestions) {
  ZemCompositionDiff diff;
  setDiff(diff, R"([{"add":"N"},{"remove":"R"}])");
  json_object *record = nullptr;
  EXPECT_TRUE(diff.isNodeBeingAddedOrReplaced("N", &record));
  EXPECT_FALSE(diff.isNodeBeingRemovedOrReplaced("N", &record));
  EXPECT_TRUE(diff.isNodeBeingRemovedOrReplaced("R", &record));
  EXPECT_FALSE(diff.isNodeBeingAddedOrReplaced("R", &record));
  EXPECT_FALSE(diff.isNodeBeingAddedOrReplaced("Kept", &record));
  EXPECT_FALSE(diff.isNodeBeingRemovedOrReplaced("Kept", &record));
  EXPECT_EQ(record, nullptr);  // no replacement object named them
}

// The same "map" object is read from both ends: from the new node to learn which port it
// continues, and from the old node to learn whether its port lives on.
TEST(CompositionDiff, PortReplacementBothWays) {
  ZemCompositionDiff diff;
  setDiff(diff, kReplacement);

  // The replacing node's record: its port continues the old node's port.
  json_object *newRecord = nullptr;
  ASSERT_EQ(diff.findNode("PlayAudioFile2", &newRecord), ZemCompositionDiff::kReplaced);
  ASSERT_NE(newRecord, nullptr);
  std::string oldNode, oldPort;
  EXPECT_TRUE(ZemCompositionDiff::isPortReplacingAnother("finishedPlayback", newRecord, oldNode, oldPort));
  EXPECT_EQ(oldNode, "PlayAudioFile");
  // The old port comes back joined to its node's name by two underscores, not as the bare name in
  // the diff.
  EXPECT_EQ(oldPort, "PlayAudioFile__finishedPlayback");
  // Fresh strings, so the values checked below can't be left over from the successful call above.
  std::string otherNode, otherPort;
  EXPECT_FALSE(ZemCompositionDiff::isPortReplacingAnother("volume", newRecord, otherNode, otherPort));
  EXPECT_EQ(otherNode, "PlayAudioFile");  // given whatever the answer
  EXPECT_EQ(otherPort, "");
  // Each record from findNode is released by the caller once the port questions that read it are
  // done.
  json_object_put(newRecord);

  // The replaced node's record: its port is taken over.
  json_object *oldRecord = nullptr;
  ASSERT_EQ(diff.findNode("PlayAudioFile", &oldRecord), ZemCompositionDiff::kReplaced);
  EXPECT_TRUE(ZemCompositionDiff::isPortBeingReplaced("finishedPlayback", oldRecord));
  EXPECT_FALSE(ZemCompositionDiff::isPortBeingReplaced("volume", oldRecord));
  json_object_put(oldRecord);

  // A null record, as for a node that isn't replaced, is a valid argument and answers no to both
  // questions.
  EXPECT_FALSE(ZemCompositionDiff::isPortBeingReplaced("finishedPlayback", nullptr));
  EXPECT_FALSE(ZemCompositionDiff::isPortReplacingAnother("finishedPlayback", nullptr, oldNode, oldPort));
}

// Two questions must leave exactly two log lines: a failed parse is reported again for the second
// node, and neither question takes the broken text for a missing diff, which would give
// kStartingOrStopping.
TEST(CompositionDiff, UnparsableDiffKeepsEveryNodeAndIsLoggedEachTime) {
  zem::test::LogCapture log;
  ZemCompositionDiff diff;
  setDiff(diff, "[");
  EXPECT_EQ(verdictOf(diff, "A"), ZemCompositionDiff::kKept);
  EXPECT_EQ(verdictOf(diff, "B"), ZemCompositionDiff::kKept);
  EXPECT_EQ(log.errors(), (std::vector<std::string>{"Error: Couldn't parse the composition diff: [",
                                                    "Error: Couldn't parse the composition diff: ["}));
}

// A live edit asks about every node of the composition, before and after:
// the diff is read once, not once per question.
TEST(CompositionDiff, IsReadOnceHoweverManyNodesAreAskedAbout) {
  constexpr int kNodes = 2000;
  std::string text = "[";
  // Builds [{"add":"N0"},{"add":"N1"},...]; the comma goes before each object but the first.
  for (int i = 0; i < kNodes; ++i) text += (i ? "," : "") + std::string(R"({"add":"N)") + std::to_string(i) + "\"}";
  text += "]";
  ZemCompositionDiff diff;
  parses = 0;
  // Counting starts before the diff is set, so the one parse allowed may come either there or at
  // the first question.
  countingParses = true;
  setDiff(diff, text.c_str());
  int added = 0;
  for (int i = 0; i < kNodes; ++i)
    added += verdictOf(diff, ("N" + std::to_string(i)).c_str()) == ZemCompositionDiff::kAdded;
  countingParses = false;
  // Checks that the answers are right as well, since a low parse count alone would also come from
  // a diff that was never read.
  EXPECT_EQ(added, kNodes);
  EXPECT_EQ(parses, 1);
}

TEST(CompositionDiff, ClearingTheDiff) {
  ZemCompositionDiff diff;
  setDiff(diff, R"([{"add":"N"}])");
  EXPECT_FALSE(diff.isCompositionStartingOrStopping());
  // Null takes the diff back to its initial state, in which the whole composition is starting or
  // stopping; the diff set before must leave no trace.
  diff.setDiff(nullptr);
  EXPECT_TRUE(diff.isCompositionStartingOrStopping());
  EXPECT_EQ(ZemCompositionDiff::joinPortIdentifier("Node", "port"), "Node__port");
}

}  // namespace
