// Which input wins where inputs' data overlap.
#ifndef KESTRIN_OVERLAP_POLICY_H
#define KESTRIN_OVERLAP_POLICY_H

// Where inputs' data overlap, which one the image keeps: none (a fault), the
// earlier input's bytes, or the later one's. The same for start addresses.
enum class OverlapPolicy { REFUSE, FIRST, LAST };

#endif
