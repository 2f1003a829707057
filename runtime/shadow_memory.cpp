// Shadow memory and the access checks. Tuned for the common case of an access that changes nothing:
// two array indexings find the cell, and a same-epoch test returns without a lock or a store. The
// mutex is taken only to change a cell or decide a report; creating tables and cells is out of line.
#include "runtime/shadow_memory.h"

#include "runtime/race_report.h"
#include "runtime/thread_state.h"

std::atomic<SHADOW_TABLE*> PM[SHADOW_TOP_SIZE];
std::atomic<uint32_t> memLocationsNO;

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

void clearShadowMemory()
{
    for (auto& table : PM)
        table.store(nullptr, std::memory_order_relaxed);
}

namespace {

enum ACCESS_KIND { ACCESS_READ, ACCESS_WRITE };

__attribute__((noinline, cold)) SHADOW_TABLE* installTable(std::atomic<SHADOW_TABLE*>* slot)
{
    SHADOW_TABLE* table = new SHADOW_TABLE();
    SHADOW_TABLE* present = nullptr;
    if (slot->compare_exchange_strong(present, table, std::memory_order_acq_rel, std::memory_order_acquire))
        return table;
    delete table;
    return present;
}

// Records a first access in a new cell. Returns null once the cell is installed, or the cell that a
// concurrent first access installed before it, which the caller then checks.
__attribute__((noinline)) MEM_STATE* installCell(std::atomic<MEM_STATE*>* slot, const TH_STATE* t, ACCESS_KIND kind)
{
    MEM_STATE* cell = new MEM_STATE();
    uint32_t marker = makeEpoch(t->tid, CLOCK_NONE);
    cell->read_epoch.store(kind == ACCESS_READ ? t->epoch : marker, std::memory_order_relaxed);
    cell->write_epoch.store(kind == ACCESS_WRITE ? t->epoch : marker, std::memory_order_relaxed);
    cell->read_vc.store(nullptr, std::memory_order_relaxed);
    cell->reported = 0;
    PIN_MutexInit(&cell->mutex);

    MEM_STATE* present = nullptr;
    if (slot->compare_exchange_strong(present, cell, std::memory_order_acq_rel, std::memory_order_acquire)) {
        memLocationsNO.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    delete cell;
    return present;
}

__attribute__((noinline, cold)) void reportStep(MEM_STATE* cell, ADDRINT pc, ADDRINT ea, const char* kind)
{
    PIN_MutexLock(&cell->mutex);
    if (cell->reported == 0) {
        reportRace(pc, ea, kind);
        cell->reported = 1;
    }
    PIN_MutexUnlock(&cell->mutex);
}

inline bool concurrent(uint32_t epoch, const uint32_t* vc) { return epoch > vc[epochThread(epoch)]; }

// The common start of both checks: the stack filter, then the cell, created by a first access.
// Returns null when the access needs no check.
inline MEM_STATE* cellToCheck(const TH_STATE* t, ADDRINT sp, ADDRINT ea, ACCESS_KIND kind)
{
    if (ea <= t->stack_top && ea >= sp)
        return nullptr;
    std::atomic<SHADOW_TABLE*>& top = PM[ea >> SHADOW_REGION_BITS];
    SHADOW_TABLE* table = top.load(std::memory_order_acquire);
    if (unlikely(!table))
        table = installTable(&top);
    std::atomic<MEM_STATE*>& slot = table->cells[ea & (SHADOW_TABLE_SIZE - 1)];
    MEM_STATE* cell = slot.load(std::memory_order_acquire);
    if (unlikely(!cell))
        return installCell(&slot, t, kind);
    return cell;
}

__attribute__((noinline)) void makeReadsShared(MEM_STATE* cell, uint32_t last_read, const TH_STATE* t)
{
    std::atomic<uint32_t>* read_vc = cell->read_vc.load(std::memory_order_relaxed);
    if (!read_vc) {
        read_vc = new std::atomic<uint32_t>[MAX_THREADS];
        for (uint32_t i = 0; i < MAX_THREADS; ++i)
            read_vc[i].store(CLOCK_INIT, std::memory_order_relaxed);
        cell->read_vc.store(read_vc, std::memory_order_relaxed);
    }
    read_vc[epochThread(last_read)].store(last_read, std::memory_order_relaxed);
    read_vc[t->tid].store(t->epoch, std::memory_order_relaxed);
    cell->read_epoch.store(READ_SHARED, std::memory_order_release);
}

}  // namespace

void onMemoryWrite(THREADID tid, ADDRINT pc, ADDRINT sp, ADDRINT ea, ADDRINT)
{
    const TH_STATE* t = threadRecord(tid);
    MEM_STATE* cell = cellToCheck(t, sp, ea, ACCESS_WRITE);
    if (!cell)
        return;
    const uint32_t E = t->epoch;
    const uint32_t* V = t->vc;

    uint32_t w = cell->write_epoch.load(std::memory_order_relaxed);
    if (likely(w == E))
        return;
    if (concurrent(w, V))
        reportStep(cell, pc, ea, "write - write");

    uint32_t r = cell->read_epoch.load(std::memory_order_acquire);
    if (r == READ_SHARED) {
        const std::atomic<uint32_t>* read_vc = cell->read_vc.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < MAX_THREADS; ++i) {
            if (read_vc[i].load(std::memory_order_relaxed) > V[i]) {
                reportStep(cell, pc, ea, "read - write");
                break;
            }
        }
    } else if (concurrent(r, V)) {
        reportStep(cell, pc, ea, "read - write");
    }

    PIN_MutexLock(&cell->mutex);
    cell->write_epoch.store(E, std::memory_order_relaxed);
    cell->read_epoch.store(E, std::memory_order_relaxed);
    PIN_MutexUnlock(&cell->mutex);
}

void onMemoryRead(THREADID tid, ADDRINT pc, ADDRINT sp, ADDRINT ea, ADDRINT)
{
    const TH_STATE* t = threadRecord(tid);
    MEM_STATE* cell = cellToCheck(t, sp, ea, ACCESS_READ);
    if (!cell)
        return;
    const uint32_t E = t->epoch;
    const uint32_t* V = t->vc;

    uint32_t r = cell->read_epoch.load(std::memory_order_acquire);
    if (likely(r == E))
        return;
    uint32_t w = cell->write_epoch.load(std::memory_order_relaxed);
    if (concurrent(w, V)) {
        reportStep(cell, pc, ea, "write - read");
        r = cell->read_epoch.load(std::memory_order_acquire);
    }

    PIN_MutexLock(&cell->mutex);
    if (r == READ_SHARED)
        cell->read_vc.load(std::memory_order_relaxed)[tid].store(E, std::memory_order_relaxed);
    else if (r == CLOCK_NONE || V[epochThread(r)] >= r)
        cell->read_epoch.store(E, std::memory_order_relaxed);
    else
        makeReadsShared(cell, r, t);
    PIN_MutexUnlock(&cell->mutex);
}
