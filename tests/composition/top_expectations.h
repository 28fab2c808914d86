#pragma once
// Figures of the top-level composition that its tests compare the tables and
// the running program against, kept apart from the tables themselves.

#include <cstddef>
#include <string>
#include <vector>

namespace zem::test::top {

// Ports of each node in node order, "refresh" included.
inline const std::vector<size_t> kPortsByNode = {
    9, 3, 2, 4, 3, 6, 3, 3, 5, 12, 3, 3, 3, 5, 3, 8, 4, 4, 9, 5, 7, 7, 4, 4, 4, 3, 4, 3, 4, 4,  // 0-29
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 4, 3, 5, 8, 4, 3, 4, 4, 3, 10, 10, 10, 9, 5, 4, 9, 7, 10,  // 30-59
    3, 3, 9, 5, 4, 9, 5, 4, 9, 5, 4, 10, 3, 2, 2, 2, 2, 2, 2, 2, 2, 4, 4, 4, 5, 8, 2, 2, 4,  // 60-88
};

// The node classes the composition's own nodes are instances of, in
// ascending byte order.
inline const std::vector<std::string> kDependencies = {
    "tolvanrik.calculateCenters", "tolvanrik.calculateLayerWidths", "tolvanrik.makeAudioFileName",
    "tolvanrik.makeInitialPhraseOrder", "tolvanrik.putTextInLayers", "tolvanrik.rearrangeWhenDragged",
    "tolvanrik.selectVersionWhenClicked", "tolvanrik.splitLineIntoPhrases", "zem.audio.file.play", "zem.audio.send",
    "zem.data.fetch", "zem.data.hold.ZemInteger", "zem.data.hold.ZemWindowReference", "zem.data.hold.list.ZemInteger",
    "zem.data.hold.list.ZemReal", "zem.data.hold.list.ZemText", "zem.data.share.ZemInteger",
    "zem.data.share.list.ZemInteger", "zem.data.share.list.ZemReal", "zem.data.share.list.ZemText",
    "zem.event.fireOnStart", "zem.image.color.map", "zem.image.fetch", "zem.keyboard.button", "zem.layer.combine",
    "zem.layer.make.color", "zem.layer.render.window", "zem.list.add.ZemLayer", "zem.list.build.ZemInteger",
    "zem.list.count.ZemInteger", "zem.list.count.ZemText", "zem.list.get.ZemInteger", "zem.list.get.ZemText",
    "zem.list.get.multiple.ZemInteger", "zem.list.get.multiple.ZemReal", "zem.list.get.multiple.ZemText",
    "zem.list.make.0.ZemInteger", "zem.list.make.0.ZemReal", "zem.list.make.0.ZemText",
    "zem.list.make.0.ZemWindowProperty", "zem.list.make.1.ZemColor", "zem.list.make.7.ZemLayer",
    "zem.math.countWithinRange.ZemInteger", "zem.math.round", "zem.point.get.ZemPoint2d",
    "zem.select.latest.list.2.ZemReal", "zem.select.latest.list.2.ZemText", "zem.text.make.controlCode",
    "zem.text.split.ZemText", "zem.type.data.text", "zem.ui.button.action",
};

}  // namespace zem::test::top
