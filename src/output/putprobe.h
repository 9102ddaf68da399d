#ifndef KESTREL_PUTPROBE_H
#define KESTREL_PUTPROBE_H

// Points of putting a set of tables in place (a copied table's earlier
// contents kept aside, the copy, a rename, a write-back) that a test can
// stop at or make fail: a probe set in the process is called at each and
// returns 0 to go on, or the errno the step then fails with. No probe is set
// in a run.
enum class PutPoint {
  kCut,                      // the table is emptied, its clone is next
  kCopying,                  // the first block of the table's copy is written into it
  kPuttingBack,              // the table is emptied for its earlier contents' clone, or
                             // their first block is written back into it
  kNamingAside,              // an aside is complete and written out, its name is taken next
  kUnlinkingAsideTemporary,  // an aside's temporary name is removed next (named or given up)
  kRemovingAside,            // an aside is no longer needed and is removed next
  kRename,                   // a table is renamed into place next
  kInPlace,                  // the set is in place and written out; what it released goes next
};

using PutProbe = int (*)(PutPoint point);

// Sets the probe (null: none).
void setPutProbe(PutProbe probe);

// 0, or what the probe returns at point.
int probePut(PutPoint point);

#endif
