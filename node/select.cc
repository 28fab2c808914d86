/*
 * Picks one of two inputs, or one of two outputs, by a boolean or by which input had an event.
 * Three templates hold the rules, and macros wrap them in one C function per value type, which the
 * header's descriptors bind to ports. The event-only output selector carries no value, so it is
 * written out by hand and just sets the chosen side's flag. Nothing is kept between calls: a
 * result depends on the arguments alone, and an output that is not chosen stays as the caller left
 * it. The JSON details at the end describe each class.
 */
#include "node/select.h"

#include "type/contract.h"

namespace {

// Value and event flag are taken from the same side, so an event on the side not chosen is
// dropped. With which 1, falseOption 5 with an event and trueOption 8 without one, out becomes 8
// and outEvent false. There is no flag for "which" itself: when it alone changes, out takes the
// other option's value but outEvent is still false.
template <typename T>
void selectIn(ZemBoolean which, T falseOption, bool falseOptionEvent, T trueOption, bool trueOptionEvent, T *out,
              bool *outEvent) {
  *out = which ? trueOption : falseOption;
  *outEvent = which ? trueOptionEvent : falseOptionEvent;
}

// Whichever input's event ran the node, "in" goes to the chosen side with an
// event; the other side keeps its value.
template <typename T>
void selectOut(ZemBoolean which, T in, T *falseOption, bool *falseOptionEvent, T *trueOption, bool *trueOptionEvent) {
  // Flags are only ever set here, never cleared, so the caller must pass both in as false or the
  // other side would seem to have an event too. With which 1 and in 7, trueOption becomes 7 with
  // its flag set, and neither falseOption nor its flag is written.
  if (which) {
    *trueOption = in;
    *trueOptionEvent = true;
  } else {
    *falseOption = in;
    *falseOptionEvent = true;
  }
}

// option1 wins ties, and wins when neither had an event.
template <typename T>
void selectLatest(T option1, bool option1Event, T option2, bool option2Event, T *latest) {
  *latest = option2Event && !option1Event ? option2 : option1;
}

}  // namespace

// T is pasted into the function's name, so it must be a single identifier, not a qualified or
// templated type.
#define ZEM_SELECT_IN_DEFINE(T)                                                                                    \
  void zem_select_in_boolean_##T##__nodeEvent(ZemBoolean which, T falseOption, bool falseOptionEvent,               \
                                               T trueOption, bool trueOptionEvent, T *out, bool *outEvent) {        \
    selectIn(which, falseOption, falseOptionEvent, trueOption, trueOptionEvent, out, outEvent);                     \
  }
// whichEvent and inEvent are taken but not used: the header's adapter passes them, so the
// parameters must stay in this order.
#define ZEM_SELECT_OUT_DEFINE(T)                                                                                   \
  void zem_select_out_boolean_##T##__nodeEvent(ZemBoolean which, bool whichEvent, T in, bool inEvent,               \
                                                T *falseOption, bool *falseOptionEvent, T *trueOption,              \
                                                bool *trueOptionEvent) {                                            \
    selectOut(which, in, falseOption, falseOptionEvent, trueOption, trueOptionEvent);                               \
  }
// There is no event flag for latest, so the function reports only the value.
#define ZEM_SELECT_LATEST_DEFINE(T)                                                                                \
  void zem_select_latest_2_##T##__nodeEvent(T option1, bool option1Event, T option2, bool option2Event,             \
                                             T *latest) {                                                           \
    selectLatest(option1, option1Event, option2, option2Event, latest);                                             \
  }
// The chosen list handle itself goes out, not a copy.
#define ZEM_SELECT_LATEST_LIST_DEFINE(T)                                                                           \
  void zem_select_latest_list_2_##T##__nodeEvent(ZemList_##T option1, bool option1Event, ZemList_##T option2,       \
                                                  bool option2Event, ZemList_##T *latest) {                         \
    selectLatest(option1, option1Event, option2, option2Event, latest);                                             \
  }

extern "C" {

// Each type here needs a matching declaration in the header, and a descriptor there to be
// reachable as a node class. The expansions sit inside extern "C" so that their names stay
// unmangled.
ZEM_SELECT_IN_DEFINE(ZemInteger)
ZEM_SELECT_IN_DEFINE(ZemColor)
ZEM_SELECT_OUT_DEFINE(ZemInteger)
ZEM_SELECT_OUT_DEFINE(ZemPoint2d)

void zem_select_out_boolean_event__nodeEvent(ZemBoolean which, bool whichEvent, bool inEvent, bool *falseOption,
                                             bool *trueOption) {
  *(which ? trueOption : falseOption) = true;
}

// The list variants take the element type: ZemInteger makes a function over ZemList_ZemInteger.
ZEM_SELECT_LATEST_DEFINE(ZemInteger)
ZEM_SELECT_LATEST_DEFINE(ZemColor)
ZEM_SELECT_LATEST_DEFINE(ZemPoint2d)
ZEM_SELECT_LATEST_LIST_DEFINE(ZemInteger)
ZEM_SELECT_LATEST_LIST_DEFINE(ZemReal)
ZEM_SELECT_LATEST_LIST_DEFINE(ZemText)

}  // extern "C"

// Adjacent string literals are joined at compile time, so title, version and keywords must be
// literals, not variables. The macro adds the square brackets itself, so keywords holds only the
// quoted, comma-separated items.
#define ZEM_SELECT_DETAILS(name, title, version, keywords)                                                         \
  ZEM_MODULE_DETAILS(name, "{\"title\":\"" title "\",\"keywords\":[" keywords "],\"version\":\"" version "\","      \
                           "\"genericTypes\":{\"ZemGenericType1\":{\"defaultType\":\"ZemReal\"}}}")
// Raw strings keep the JSON quotes unescaped, and the commas inside them do not split macro
// arguments.
#define ZEM_SELECT_IN_KEYWORDS R"("choose","pick","if","switch","boolean","condition")"
#define ZEM_SELECT_OUT_KEYWORDS R"("route","send","if","switch","boolean","condition")"
#define ZEM_SELECT_LATEST_KEYWORDS R"("recent","last","newest","merge","either")"

// Titles are shared by all types of a selector, since the type is generic. The event class has no
// generic type and so passes its JSON directly; its first raw string needs the delimiter j because
// the title ends in a bracket and a quote, which would close a plain raw string early.
ZEM_SELECT_DETAILS(zem_select_in_boolean_ZemInteger, "Select Input (Boolean)", "2.0.0", ZEM_SELECT_IN_KEYWORDS)
ZEM_SELECT_DETAILS(zem_select_in_boolean_ZemColor, "Select Input (Boolean)", "2.0.0", ZEM_SELECT_IN_KEYWORDS)
ZEM_SELECT_DETAILS(zem_select_out_boolean_ZemInteger, "Select Output (Boolean)", "2.0.0", ZEM_SELECT_OUT_KEYWORDS)
ZEM_SELECT_DETAILS(zem_select_out_boolean_ZemPoint2d, "Select Output (Boolean)", "2.0.0", ZEM_SELECT_OUT_KEYWORDS)
ZEM_MODULE_DETAILS(zem_select_out_boolean_event,
                   R"j({"title":"Select Event Output (Boolean)","keywords":["route","send","if","switch",)j"
                   R"("boolean","condition"],"version":"2.0.0"})")
ZEM_SELECT_DETAILS(zem_select_latest_2_ZemInteger, "Select Latest (2)", "1.0.0", ZEM_SELECT_LATEST_KEYWORDS)
ZEM_SELECT_DETAILS(zem_select_latest_2_ZemColor, "Select Latest (2)", "1.0.0", ZEM_SELECT_LATEST_KEYWORDS)
ZEM_SELECT_DETAILS(zem_select_latest_2_ZemPoint2d, "Select Latest (2)", "1.0.0", ZEM_SELECT_LATEST_KEYWORDS)
ZEM_SELECT_DETAILS(zem_select_latest_list_2_ZemInteger, "Select Latest List (2)", "1.0.0",
                   ZEM_SELECT_LATEST_KEYWORDS)
ZEM_SELECT_DETAILS(zem_select_latest_list_2_ZemReal, "Select Latest List (2)", "1.0.0", ZEM_SELECT_LATEST_KEYWORDS)
ZEM_SELECT_DETAILS(zem_select_latest_list_2_ZemText, "Select Latest List (2)", "1.0.0", ZEM_SELECT_LATEST_KEYWORDS)
