#pragma once
// A program whose shapes put the engine's promises about order to the test.
// Each part is wired so that the order (or the claim) a test reads could
// only come out otherwise if the engine broke the promise.
//
//   Serial -> PSerial                  one port's events, fired from any thread
//   Go -> First -> Second              one chain whose two nodes each fire a
//   X -> Shared <- Y                   port of their own; both ports' events
//                                      need Shared
//   Fork (start, end): start -> Keeper, Ends; end -> Ends
//                                      a node firing two ports whose events
//                                      share Ends; start also needs Keeper,
//                                      which comes before Fork
//   BlobSource -> Make -> Read         a chain at the top level and, inside
//   BlobsSource -> Blobs (test.blobs,  test.blobs, the same on the short path
//     stateless: Value -> Make ->      of a subcomposition's usual step
//     Read -> Seen)
//
// test.blob.make makes a new blob (ZemData) tagged with its input at every
// run; test.blob.read outputs the tag of the blob it is given. A blob's
// release can be held (holdReleaseOfBlob): the event whose transmit carries
// the next blob over it then stops in the middle of that transmit.

#include <chrono>

#include "composition/engine/exports.h"
#include "composition/engine/program.h"
#include "composition/engine/table.h"
#include "descriptor/data_types.h"
#include "tests/composition/test_classes.h"
#include "type/data.h"

namespace zem::test::order {

void blobMake(ZemInteger tag, ZemData *blob);
void blobRead(ZemData blob, ZemInteger *tag);
void fork(void (*)(ZemInteger), void (*)(ZemInteger));

// The next release of the blob tagged `tag` that would free it waits, inside
// whatever lets go of it, until letGoOfHeldRelease.
void holdReleaseOfBlob(ZemInteger tag);
// Whether a release is held now, waiting up to `timeout` for one.
bool releaseIsHeld(std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Lets a held release go on, and holds no later one.
void letGoOfHeldRelease();

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kBlobMakePorts[] = {input("value", types::ZemInteger), output("blob", types::ZemData)};
inline constexpr PortDescriptor kBlobReadPorts[] = {input("blob", types::ZemData), output("seen", types::ZemInteger)};
inline constexpr PortDescriptor kForkPorts[] = {triggerOutput("start", types::ZemInteger),
                                                triggerOutput("end", types::ZemInteger)};
}  // namespace detail

inline constexpr engine::NodeClassDescriptor kBlobMake = {
    .identifier = "test.blob.make",
    .ports = detail::kBlobMakePorts,
    .event = engine::adapter<&blobMake, engine::in(1), engine::out(2)>,
};
inline constexpr engine::NodeClassDescriptor kBlobRead = {
    .identifier = "test.blob.read",
    .ports = detail::kBlobReadPorts,
    .event = engine::adapter<&blobRead, engine::in(1), engine::out(2)>,
};
// Its ports are fired by the test through their trigger functions.
inline constexpr engine::NodeClassDescriptor kFork = {
    .identifier = "test.fork",
    .ports = detail::kForkPorts,
    .event = engine::adapter<&fork, engine::trigger(1), engine::trigger(2)>,
};

}  // namespace zem::test::order

// ---- test.blobs ---------------------------------------------------------------------

ZEM_DECLARE_STATELESS_SUBCOMPOSITION(test_blobs, (ZemInteger), (ZemInteger))

namespace zem::test::order {
using namespace zem::engine;

inline constexpr NodeEntry kBlobsNodes[] = {
    {"PublishedInputs", &kPublishedInputs},
    {"Make", &kBlobMake},
    {"Read", &kBlobRead},
    {"PublishedOutputs", &kPublishedOutputs},
};
inline constexpr Cable kBlobsCables[] = {
    {"PublishedInputs__Value", "Make__value"},
    {"Make__blob", "Read__blob"},
    {"Read__seen", "PublishedOutputs__Seen"},
};
inline constexpr ChainTable kBlobsFiredChains[] = {
    {.steps = "Make, Read [PublishedOutputs]"},
    {.steps = "PublishedOutputs", .upstream = "0"},
};
inline constexpr TriggerTable kBlobsTriggers[] = {
    {.port = "PublishedInputs__fired", .threads = {-1, -1}, .chains = kBlobsFiredChains},
};
inline constexpr PublishedPort kBlobsInputs[] = {{"Value", &types::ZemInteger}};
inline constexpr PublishedPort kBlobsOutputs[] = {{"Seen", &types::ZemInteger}};
inline constexpr CompositionTable kBlobs = {
    .identifier = "test.blobs",
    .prefix = "test_blobs",
    .title = "Blobs",
    .hasInstanceData = false,
    .nodes = kBlobsNodes,
    .cables = kBlobsCables,
    .triggers = kBlobsTriggers,
    .publishedInputs = kBlobsInputs,
    .publishedOutputs = kBlobsOutputs,
    .enteringSet = "PublishedInputs Make Read",
    .functions = &test_blobs__functions,
};
inline constexpr NodeClassDescriptor kBlobsClass = ZEM_STATELESS_SUBCOMPOSITION_CLASS(test_blobs, kBlobs);

}  // namespace zem::test::order

// ---- Top ------------------------------------------------------------------------------

ZEM_DECLARE_TOP_LEVEL_COMPOSITION(testOrder)

namespace zem::test::order {

inline constexpr NodeEntry kTopNodes[] = {
    {"Keeper", &kProbe},     {"Fork", &kFork},         {"Ends", &kProbe},       {"Go", &kSource},
    {"First", &kProbe},      {"Second", &kProbe},      {"X", &kSource},         {"Y", &kSource},
    {"Shared", &kProbe},     {"Serial", &kSource},     {"PSerial", &kProbe},    {"BlobSource", &kSource},
    {"Make", &kBlobMake},    {"Read", &kBlobRead},     {"BlobsSource", &kSource}, {"Blobs", &kBlobsClass},
};
inline constexpr InitialValue kTopValues[] = {
    {"Keeper__name", R"("Keeper")"}, {"Ends__name", R"("Ends")"},       {"Go__name", R"("Go")"},
    {"First__name", R"("First")"},   {"Second__name", R"("Second")"},   {"X__name", R"("X")"},
    {"Y__name", R"("Y")"},           {"Shared__name", R"("Shared")"},   {"Serial__name", R"("Serial")"},
    {"PSerial__name", R"("PSerial")"}, {"BlobSource__name", R"("BlobSource")"},
    {"BlobsSource__name", R"("BlobsSource")"},
};
inline constexpr Cable kTopCables[] = {
    {"Fork__start", "Keeper__value"}, {"Fork__start", "Ends__value"},  {"Fork__end", "Ends__value"},
    {"Go__value", "First__value"},    {"First__seen", "Second__value"}, {"X__value", "Shared__value"},
    {"Y__value", "Shared__value"},    {"Serial__value", "PSerial__value"}, {"BlobSource__value", "Make__value"},
    {"Make__blob", "Read__blob"},     {"BlobsSource__value", "Blobs__Value"},
};
inline constexpr ChainTable kStartChains[] = {{.steps = "Keeper, Ends"}};
inline constexpr ChainTable kEndChains[] = {{.steps = "Ends"}};
inline constexpr ChainTable kGoChains[] = {{.steps = "First, Second"}};
inline constexpr ChainTable kSharedChains[] = {{.steps = "Shared"}};
inline constexpr ChainTable kSerialChains[] = {{.steps = "PSerial"}};
inline constexpr ChainTable kBlobChains[] = {{.steps = "Make, Read"}};
inline constexpr ChainTable kBlobsChains[] = {{.steps = "Blobs"}};
inline constexpr TriggerTable kTopTriggers[] = {
    {.port = "Fork__start", .threads = {1, 1}, .claims = "Keeper Fork Ends", .chains = kStartChains},
    {.port = "Fork__end", .threads = {1, 1}, .claims = "Fork Ends", .chains = kEndChains},
    {.port = "Go__value", .threads = {1, 1}, .claims = "Go First Second", .chains = kGoChains},
    {.port = "X__value", .threads = {1, 1}, .claims = "X Shared", .chains = kSharedChains},
    {.port = "Y__value", .threads = {1, 1}, .claims = "Y Shared", .chains = kSharedChains},
    {.port = "Serial__value", .threads = {1, 1}, .claims = "Serial PSerial", .chains = kSerialChains},
    {.port = "BlobSource__value", .threads = {1, 1}, .claims = "BlobSource Make Read", .chains = kBlobChains},
    {.port = "BlobsSource__value", .threads = {1, 1}, .claims = "BlobsSource Blobs", .chains = kBlobsChains},
};
inline constexpr CompositionTable kTop = {
    .identifier = "testOrder",
    .prefix = "testOrder",
    .title = "Order test",
    .nodes = kTopNodes,
    .initialValues = kTopValues,
    .cables = kTopCables,
    .statefulOrder = "Keeper Ends Go First Second X Y Shared Serial PSerial BlobSource BlobsSource",
    .triggers = kTopTriggers,
    .fireableTriggers = "BlobSource__value BlobsSource__value Fork__end Fork__start Go__value "
                        "Serial__value X__value Y__value",
    .functions = &testOrder__functions,
};
using OrderProgram = Program<&kTop>;

}  // namespace zem::test::order
