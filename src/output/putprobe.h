#ifndef KESTREL_PUTPROBE_H
#define KESTREL_PUTPROBE_H

// Points of putting a set of tables in place that a test can stop at or
// make fail: a probe set in the process is called at each and returns 0 to
// go on, or the errno the step then fails with. No probe is set in a run.
enum class PutPoint {
  kCut,      // the table is emptied, its clone is next
  kCopying,  // the first block of the table's copy is written into it
  kRename,   // a table is renamed into place next
  kInPlace,  // the set is in place and written out; what it released goes next
};

using PutProbe = int (*)(PutPoint point);

// Sets the probe (null: none).
void setPutProbe(PutProbe probe);

// 0, or what the probe returns at point.
int probePut(PutPoint point);

#endif
