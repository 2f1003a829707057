// Shadow memory and the access checks. Most accesses change nothing: onMemoryRead and onMemoryWrite decide that
// without a lock, a store, a call or the stack, so that the kit can inline them into the program's code, and leave
// the others to checkRead and checkWrite. Those call no library unless they report, wait or need more memory.
#include "runtime/shadow_memory.h"

#include "runtime/allocation.h"
#include "runtime/race_report.h"
#include "runtime/thread_state.h"

#include <sys/mman.h>

// Compares each analysed access with the last write and reads recorded for its address, and
// reports those that the thread's vector clock does not order. A first access only installs a
// cell; a later one is compared first and then recorded. Tables and cells are installed by
// compare-and-swap, so of two concurrent first accesses one installs the cell and the other goes
// through the ordinary check. Reads take a single epoch until two unordered ones meet, then one
// entry per thread, until a write returns the cell to a single epoch.
std::atomic<SHADOW_TABLE*> PM[SHADOW_TOP_SIZE];
uint32_t memLocationsNO;

namespace {

enum ACCESS_KIND { ACCESS_READ, ACCESS_WRITE };

// Covers only the live part of the running thread's stack; addresses below sp and other threads'
// stacks are still checked.
bool onOwnStack(const TH_STATE* thread, ADDRINT sp, ADDRINT ea) { return ea >= sp && ea <= thread->stack_top; }

// Both words carry the same thread number on top, so comparing them compares clocks. A write by
// thread 2 at clock 9 is 0x02000009: concurrent while vc[2] is 0x02000007, ordered once a join has
// brought 0x02000009. A CLOCK_NONE marker is below every starting clock, so it never counts as
// concurrent.
bool concurrent(uint32_t epoch, const TH_STATE* thread) { return epoch > thread->vc[epochThread(epoch)]; }

// The last read by thread tid of a cell that has a read vector.
READ_ENTRY& lastReadBy(uint32_t tid, const MEM_STATE* cell)
{
    return readEntry(cell->read_vc.load(std::memory_order_relaxed), tid);
}

bool anyReadConcurrent(const MEM_STATE* cell, const TH_STATE* thread)
{
    // Entries of threads that have not read hold a bare CLOCK_INIT, which is not above any vc[i],
    // so they need no special case.
    for (uint32_t i = 0; i < MAX_THREADS; ++i)
        if (lastReadBy(i, cell).load(std::memory_order_relaxed) > thread->vc[i])
            return true;
    return false;
}

[[gnu::noinline, gnu::cold]] SHADOW_TABLE* installTable(std::atomic<SHADOW_TABLE*>& slot)
{
    constexpr size_t ALIGNED_WORDS_PART = sizeof(SHADOW_TABLE) / sizeof(ADDRINT);
    auto* table = static_cast<SHADOW_TABLE*>(mapPages(sizeof(SHADOW_TABLE), ALIGNED_WORDS_PART));
    SHADOW_TABLE* present = nullptr;
    // When another thread was first, the exchange fails and puts its table in present; the table
    // mapped here is then given back.
    if (slot.compare_exchange_strong(present, table, std::memory_order_acq_rel, std::memory_order_acquire))
        return table;
    munmap(table, sizeof *table);
    return present;
}

// Records a first access in a new cell. False when a concurrent first access has installed its cell before.
bool installCell(TH_STATE* thread, ADDRINT ea, ACCESS_KIND kind)
{
    std::atomic<SHADOW_TABLE*>& table_slot = PM[ea >> SHADOW_REGION_BITS];
    SHADOW_TABLE* table = table_slot.load(std::memory_order_acquire);
    if (!table)
        table = installTable(table_slot);

    MEM_STATE* cell = allocate<MEM_STATE>(&thread->cells);
    uint32_t marker = makeEpoch(thread->tid, CLOCK_NONE);
    cell->read_epoch.store(kind == ACCESS_READ ? thread->epoch : marker, std::memory_order_relaxed);
    cell->write_epoch.store(kind == ACCESS_WRITE ? thread->epoch : marker, std::memory_order_relaxed);
    cell->read_vc.store(nullptr, std::memory_order_relaxed);
    cell->reported = 0;
    PIN_MutexInit(&cell->mutex);

    MEM_STATE* none = nullptr;
    // Publishes the finished cell: the release pairs with the acquire load in findCell, which is
    // why relaxed stores are enough above.
    if (!cellSlot(table, ea).compare_exchange_strong(none, cell, std::memory_order_acq_rel)) {
        // The cell is still the newest allocation of this thread's arena, as nothing was taken
        // from it since.
        deallocateLatest(&thread->cells, cell);
        return false;
    }
    ++thread->cells_created;
    return true;
}

[[gnu::noinline, gnu::cold]] void reportStep(MEM_STATE* cell, ADDRINT pc, ADDRINT ea, const char* kind)
{
    PIN_MutexLock(&cell->mutex);
    // One report per cell: a write that conflicts with both the last write and a read is reported
    // as "write - write" only. The mark is set even when reportRace drops the race because its pc
    // was reported before.
    if (cell->reported == 0) {
        reportRace(pc, ea, kind);
        cell->reported = 1;
    }
    PIN_MutexUnlock(&cell->mutex);
}

// Called with the cell's mutex held.
[[gnu::noinline]] void makeReadsShared(MEM_STATE* cell, uint32_t last_read, TH_STATE* thread)
{
    // A cell whose reads were shared before a write still has its vector; it is used again, with
    // its old entries.
    if (!cell->read_vc.load(std::memory_order_relaxed))
        cell->read_vc.store(newReadVector(&thread->read_vectors), std::memory_order_relaxed);
    lastReadBy(epochThread(last_read), cell).store(last_read, std::memory_order_relaxed);
    lastReadBy(thread->tid, cell).store(thread->epoch, std::memory_order_relaxed);
    // Stored last, with release: whoever loads READ_SHARED with acquire also finds the vector and
    // both entries.
    cell->read_epoch.store(READ_SHARED, std::memory_order_release);
}

[[gnu::noinline]] void checkWrite(TH_STATE* thread, ADDRINT pc, MEM_STATE* cell, ADDRINT ea)
{
    if (concurrent(cell->write_epoch.load(std::memory_order_relaxed), thread))
        reportStep(cell, pc, ea, "write - write");
    uint32_t last_read = cell->read_epoch.load(std::memory_order_acquire);
    if (last_read == READ_SHARED ? anyReadConcurrent(cell, thread) : concurrent(last_read, thread))
        reportStep(cell, pc, ea, "read - write");

    PIN_MutexLock(&cell->mutex);
    cell->write_epoch.store(thread->epoch, std::memory_order_relaxed);
    // The write also stands for the reads before it, since whatever is ordered after it is ordered
    // after the reads that it follows. This ends READ_SHARED and lets the writer's own reads in
    // this epoch pass readIsRecorded at once.
    cell->read_epoch.store(thread->epoch, std::memory_order_relaxed);
    PIN_MutexUnlock(&cell->mutex);
}

[[gnu::noinline]] void checkRead(TH_STATE* thread, ADDRINT pc, MEM_STATE* cell, ADDRINT ea)
{
    if (concurrent(cell->write_epoch.load(std::memory_order_relaxed), thread))
        reportStep(cell, pc, ea, "write - read");
    uint32_t last_read = cell->read_epoch.load(std::memory_order_acquire);

    PIN_MutexLock(&cell->mutex);
    // Two reads never race, so this only chooses how to record. With last_read 0x01000005, a
    // thread whose vc[1] is 0x01000006 replaces it, as its own read comes later; one whose vc[1]
    // is 0x01000004 must keep both, and the reads become shared.
    if (last_read == READ_SHARED)
        lastReadBy(thread->tid, cell).store(thread->epoch, std::memory_order_relaxed);
    else if (concurrent(last_read, thread))
        makeReadsShared(cell, last_read, thread);
    else
        cell->read_epoch.store(thread->epoch, std::memory_order_relaxed);
    PIN_MutexUnlock(&cell->mutex);
}

// A first access is recorded and never compared, unless another thread's has overtaken it.
template <ACCESS_KIND kind> [[gnu::noinline]] void firstAccess(TH_STATE* thread, ADDRINT pc, ADDRINT ea)
{
    if (!installCell(thread, ea, kind))
        (kind == ACCESS_READ ? checkRead : checkWrite)(thread, pc, findCell(ea), ea);
}

// True when checkRead would neither report nor change anything.
bool readIsRecorded(const MEM_STATE* cell, const TH_STATE* thread)
{
    uint32_t last_read = cell->read_epoch.load(std::memory_order_acquire);
    if (__builtin_expect(last_read == thread->epoch, true))
        return true;
    // A matching entry is not enough here: it can date from before another thread's write, after
    // which other reads made the cell shared again with the same vector. So the last write is
    // compared as well.
    return last_read == READ_SHARED && lastReadBy(thread->tid, cell).load(std::memory_order_relaxed) == thread->epoch &&
           !concurrent(cell->write_epoch.load(std::memory_order_relaxed), thread);
}

}  // namespace

void onMemoryWrite(THREADID tid, ADDRINT pc, ADDRINT sp, ADDRINT ea, ADDRINT)
{
    TH_STATE* thread = threadRecord(tid);
    if (onOwnStack(thread, sp, ea))
        return;
    MEM_STATE* cell = findCell(ea);
    // A write is skipped while this thread's write of the same epoch is still the last one;
    // another thread's write would have replaced it.
    if (!cell)
        firstAccess<ACCESS_WRITE>(thread, pc, ea);
    else if (cell->write_epoch.load(std::memory_order_relaxed) != thread->epoch)
        checkWrite(thread, pc, cell, ea);
}

void onMemoryRead(THREADID tid, ADDRINT pc, ADDRINT sp, ADDRINT ea, ADDRINT)
{
    TH_STATE* thread = threadRecord(tid);
    if (onOwnStack(thread, sp, ea))
        return;
    MEM_STATE* cell = findCell(ea);
    if (!cell)
        firstAccess<ACCESS_READ>(thread, pc, ea);
    else if (!readIsRecorded(cell, thread))
        checkRead(thread, pc, cell, ea);
}

void clearShadowMemory()
{
    // The tables are dropped, not unmapped, so a call during the run would lose every cell.
    for (auto& table : PM)
        table.store(nullptr, std::memory_order_relaxed);
}

void sumCellCounts()
{
    memLocationsNO = 0;
    // The counters are plain fields of their threads, so those must have stopped counting. A
    // thread counted as started but without a record yet is skipped.
    for (uint32_t i = 0; i < startedThreads(); ++i)
        if (const TH_STATE* thread = threadRecord(i))
            memLocationsNO += thread->cells_created;
}
