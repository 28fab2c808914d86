/*
 * Records when, and on which process and thread, chosen functions of an executable are called, in
 * every process that runs it. The constructor turns symbol names into file offsets, opens one perf
 * event per function and online processor, and enables them only once all are open. The kernel
 * then writes samples into one memory-mapped ring per processor. take() drains every ring, maps
 * each sample's event id back to a function index, and merges the calls by time.
 */
#include "bench/trigger_probes.h"

#include <elf.h>
#include <linux/perf_event.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>

namespace {

std::string readAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pointer leads into the string's own bytes, so it is good only while `file` lives unchanged.
template <typename T>
const T *at(const std::string &file, uint64_t offset, uint64_t count = 1) {
  return offset + count * sizeof(T) <= file.size() ? reinterpret_cast<const T *>(file.data() + offset) : nullptr;
}

// Where in the file each wanted function's code lies (a uprobe is placed by
// file offset), from the executable's symbol tables, by name.
std::map<std::string, uint64_t> fileOffsets(const std::string &path,
                                            const std::function<bool(const std::string &)> &wanted) {
  const std::string file = readAll(path);
  std::map<std::string, uint64_t> offsets;
  const auto *header = at<Elf64_Ehdr>(file, 0);
  if (!header || memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
    return offsets;
  const auto *sections = at<Elf64_Shdr>(file, header->e_shoff, header->e_shnum);
  const auto *segments = at<Elf64_Phdr>(file, header->e_phoff, header->e_phnum);
  if (!sections || !segments) return offsets;
  for (int s = 0; s < header->e_shnum; ++s) {
    const Elf64_Shdr &table = sections[s];
    // sh_link is the index of the section holding this table's names, so it is checked before it
    // is used as one.
    if ((table.sh_type != SHT_SYMTAB && table.sh_type != SHT_DYNSYM) || table.sh_link >= header->e_shnum) continue;
    const Elf64_Shdr &strings = sections[table.sh_link];
    const size_t count = table.sh_size / sizeof(Elf64_Sym);
    const auto *symbols = at<Elf64_Sym>(file, table.sh_offset, count);
    for (size_t k = 0; symbols && k < count; ++k) {
      const Elf64_Sym &symbol = symbols[k];
      // A function imported from another library has the value 0 here and no code in this file to
      // probe.
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 || symbol.st_name >= strings.sh_size ||
          strings.sh_offset + strings.sh_size > file.size())
        continue;
      const char *start = file.data() + strings.sh_offset + symbol.st_name;
      const std::string name(start, strnlen(start, strings.sh_size - symbol.st_name));
      if (!wanted(name)) continue;
      for (int p = 0; p < header->e_phnum; ++p) {
        const Elf64_Phdr &segment = segments[p];
        // Symbols hold virtual addresses, so the segment's mapping is undone: with p_vaddr 0x2000
        // and p_offset 0x1000, a symbol at 0x2340 lies at file offset 0x1340. A name found in both
        // symbol tables keeps one entry.
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) && symbol.st_value >= segment.p_vaddr &&
            symbol.st_value < segment.p_vaddr + segment.p_filesz)
          offsets[name] = symbol.st_value - segment.p_vaddr + segment.p_offset;
      }
    }
  }
  return offsets;
}

int uprobeType() {
  std::ifstream in("/sys/bus/event_source/devices/uprobe/type");
  int type = -1;
  in >> type;
  // A failed parse stores 0 in `type`, which would pass for a valid type, so the stream's state
  // decides.
  return in ? type : -1;
}

}  // namespace

TriggerProbes::TriggerProbes(const std::string &path, const std::function<bool(const std::string &)> &wanted) {
  const int type = uprobeType();
  if (type < 0) {
    error_ = "the kernel offers no uprobes";
    return;
  }
  std::vector<uint64_t> offsets;
  // Both lists grow together: an index into `offsets` is also the function's index in names_, and
  // the one Call::function carries.
  for (const auto &[name, offset] : fileOffsets(path, wanted)) names_.push_back(name), offsets.push_back(offset);
  if (offsets.empty()) {
    error_ = path + " defines no trigger functions";
    return;
  }
  // After a failure the events already open stay disabled, and the destructor releases them.
  if (!open(path, type, offsets)) return;
  for (int event : events_) ioctl(event, PERF_EVENT_IOC_ENABLE, 0);
}

// One event per function and processor; each processor's events write into
// the ring of its first.
bool TriggerProbes::open(const std::string &path, int type, const std::vector<uint64_t> &offsets) {
  const long processors = sysconf(_SC_NPROCESSORS_CONF);
  // The data pages must be a power of two: readRing wraps positions with a mask. With 4096-byte
  // pages a ring holds 262144 bytes.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE)), dataPages = 64;
  for (int cpu = 0; cpu < processors; ++cpu) {
    int first = -1;
    for (size_t function = 0; function < offsets.size(); ++function) {
      perf_event_attr attributes{};
      attributes.size = sizeof attributes;
      attributes.type = static_cast<uint32_t>(type);
      attributes.config1 = reinterpret_cast<uint64_t>(path.c_str());
      attributes.config2 = offsets[function];
      // A period of 1 makes every call a sample.
      attributes.sample_period = 1;
      // These flags fix the layout of each sample; the struct in readRing must match them, field
      // for field.
      attributes.sample_type = PERF_SAMPLE_IDENTIFIER | PERF_SAMPLE_TID | PERF_SAMPLE_TIME;
      attributes.use_clockid = 1;
      attributes.clockid = CLOCK_MONOTONIC;
      attributes.disabled = 1;
      const int event = static_cast<int>(syscall(SYS_perf_event_open, &attributes, -1, cpu, -1, PERF_FLAG_FD_CLOEXEC));
      if (event < 0) {
        // An offline processor takes no events; any other refusal ends it.
        if (errno == ENODEV) break;
        error_ = "no probe on " + names_[function] + ": " + strerror(errno) +
                 (errno == EACCES || errno == EPERM ? " (probes need CAP_PERFMON or root)" : "");
        return false;
      }
      events_.push_back(event);
      uint64_t id = 0;
      ioctl(event, PERF_EVENT_IOC_ID, &id);
      ids_.push_back({id, static_cast<int>(function)});
      if (first < 0) {
        first = event;
        // The extra page is the control page. Mapping it writable lets readRing hand back its
        // tail, so the kernel drops new records when the ring is full and doesn't overwrite unread
        // ones.
        void *memory = mmap(nullptr, (1 + dataPages) * page, PROT_READ | PROT_WRITE, MAP_SHARED, event, 0);
        if (memory == MAP_FAILED) {
          error_ = std::string("no buffer for probes: ") + strerror(errno);
          return false;
        }
        rings_.push_back({memory, dataPages * page});
      } else if (ioctl(event, PERF_EVENT_IOC_SET_OUTPUT, first) != 0) {
        error_ = std::string("probes can't share a buffer: ") + strerror(errno);
        return false;
      }
    }
  }
  // readRing finds ids by binary search, which needs this order.
  std::sort(ids_.begin(), ids_.end());
  return true;
}

TriggerProbes::~TriggerProbes() {
  for (int event : events_) ioctl(event, PERF_EVENT_IOC_DISABLE, 0);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (const Ring &ring : rings_) munmap(ring.memory, page + ring.size);
  for (int event : events_) close(event);
}

void TriggerProbes::readRing(Ring &ring, std::vector<Call> &calls, uint64_t &lost) {
  auto *control = static_cast<perf_event_mmap_page *>(ring.memory);
  const auto *data = static_cast<const unsigned char *>(ring.memory) + sysconf(_SC_PAGESIZE);
  // The acquire load makes the records before `head` visible before they are copied.
  const uint64_t head = __atomic_load_n(&control->data_head, __ATOMIC_ACQUIRE);
  uint64_t tail = control->data_tail;
  // A record may wrap round the end of the ring: copied out byte by byte.
  auto copy = [&](uint64_t from, void *to, size_t bytes) {
    // Positions only grow, and the mask turns them into indexes: in a ring of 262144 bytes,
    // position 262146 reads byte 2.
    for (size_t i = 0; i < bytes; ++i) static_cast<unsigned char *>(to)[i] = data[(from + i) & (ring.size - 1)];
  };
  while (tail + sizeof(perf_event_header) <= head) {
    perf_event_header header;
    copy(tail, &header, sizeof header);
    // A size of 0 would leave the tail where it is and loop forever.
    if (header.size < sizeof header) break;
    if (header.type == PERF_RECORD_SAMPLE) {
      struct {
        uint64_t id;
        uint32_t pid, tid;
        uint64_t time;
      } sample;
      copy(tail + sizeof header, &sample, sizeof sample);
      // Function indexes start at 0, so -1 sorts before them and the search lands on the pair with
      // this id, if there is one.
      auto function = std::lower_bound(ids_.begin(), ids_.end(), std::make_pair(sample.id, -1));
      if (function != ids_.end() && function->first == sample.id)
        calls.push_back({static_cast<int64_t>(sample.time), static_cast<int>(sample.pid),
                         static_cast<int>(sample.tid), function->second});
    } else if (header.type == PERF_RECORD_LOST) {
      uint64_t record[2];  // id, count
      copy(tail + sizeof header, record, sizeof record);
      lost += record[1];
    }
    // The size covers header and body, so records of other types are stepped over too.
    tail += header.size;
  }
  // The release store comes after the copying, as the kernel may reuse the space from then on.
  __atomic_store_n(&control->data_tail, tail, __ATOMIC_RELEASE);
}

std::vector<TriggerProbes::Call> TriggerProbes::take(uint64_t *lost) {
  std::vector<Call> calls;
  uint64_t missed = 0;
  for (Ring &ring : rings_) readRing(ring, calls, missed);
  // Each ring holds one processor's calls, so a thread that moved between processors is in order
  // only after this sort.
  std::sort(calls.begin(), calls.end(), [](const Call &a, const Call &b) { return a.nanoseconds < b.nanoseconds; });
  // The count is added to the caller's, which must be initialised and can run over several takes.
  if (lost) *lost += missed;
  return calls;
}
