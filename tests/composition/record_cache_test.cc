// Event records made on one thread and let go of on another go back to the
// thread that made them, which reuses them; what a thread keeps is bounded;
// a thread that ends leaves its records to the next one.

#include <gtest/gtest.h>

#include <string.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "composition/engine/record_cache.h"
#include "tests/support/heap_check.h"

namespace {

using zem::engine::giveBackRecord;
using zem::engine::kRecordBytes;
using zem::engine::kSpareRecords;
using zem::engine::spareRecordsOfThisThread;
using zem::engine::takeRecord;
using zem::test::heapBytesInUse;

std::vector<void *> take(size_t count, size_t size = 200) {
  std::vector<void *> records;
  for (size_t i = 0; i < count; ++i) {
    records.push_back(takeRecord(size));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(records.back()) % 16, 0u);
    memset(records.back(), 0x5a, size);
  }
  return records;
}

// A new thread may take over the records an ended one left: each test
// holds those while it counts.
std::vector<void *> holdWhatIsSpare() { return take(spareRecordsOfThisThread()); }

void giveBackAll(const std::vector<void *> &records) {
  for (void *record : records) giveBackRecord(record);
}

void giveBackOnAnotherThread(const std::vector<void *> &records) {
  std::thread([&] {
    for (void *record : records) giveBackRecord(record);
  }).join();
}

TEST(RecordCache, RecordsLetGoOfElsewhereAreReusedByTheirMaker) {
  std::thread([] {
    std::vector<void *> held = holdWhatIsSpare();
    std::vector<void *> first = take(10);
    giveBackOnAnotherThread(first);
    EXPECT_EQ(spareRecordsOfThisThread(), 10u);
    std::vector<void *> second = take(10, kRecordBytes);
    EXPECT_EQ(std::set<void *>(first.begin(), first.end()), std::set<void *>(second.begin(), second.end()));
    EXPECT_EQ(spareRecordsOfThisThread(), 0u);
    for (void *record : second) giveBackRecord(record);
    EXPECT_EQ(spareRecordsOfThisThread(), 10u) << "let go of here: straight back to the spare list";
    giveBackAll(held);
  }).join();
}

TEST(RecordCache, WhatAThreadKeepsIsBounded) {
  std::thread([] {
    std::vector<void *> held = holdWhatIsSpare();
    size_t count = kSpareRecords + 40;
    std::vector<void *> here = take(count), elsewhere = take(count);
    giveBackAll(here);
    EXPECT_EQ(spareRecordsOfThisThread(), kSpareRecords);
    giveBackOnAnotherThread(elsewhere);
    EXPECT_EQ(spareRecordsOfThisThread(), kSpareRecords);
    giveBackAll(held);
  }).join();
}

// A thread that fired a burst and fires nothing after it (or ended) must
// not keep the whole burst: what other threads hand back beyond what a
// thread may keep goes back to the allocator.
TEST(RecordCache, ABurstLetGoOfElsewhereWhileItsMakerIdlesIsNotKept) {
  std::thread([] {
    std::vector<void *> held = holdWhatIsSpare();
    size_t count = kSpareRecords * 16;
    std::vector<void *> burst = take(count);
    size_t before = heapBytesInUse();
    giveBackOnAnotherThread(burst);
    size_t after = heapBytesInUse();
    size_t freed = before > after ? before - after : 0;
    EXPECT_GE(freed, (count - 2 * kSpareRecords) * kRecordBytes) << "of " << count * kRecordBytes << " bytes";
    giveBackAll(held);
  }).join();
}

TEST(RecordCache, BigRecordsAndRecordsOfAnEndedThreadGoBackSafely) {
  std::vector<void *> orphans, big;
  std::thread([&] {
    orphans = take(20);
    big = take(3, kRecordBytes + 1);
  }).join();
  // Its maker is gone: they go back to the cache it left, which a later
  // thread takes over.
  giveBackOnAnotherThread(orphans);
  giveBackOnAnotherThread(big);
  std::thread([&] {
    giveBackAll(take(20));
  }).join();
  giveBackRecord(nullptr);
}

}  // namespace
