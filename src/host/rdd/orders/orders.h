#pragma once
// The order components of the DBF engines: the index orders of a work area.
//
// DBFNTX keeps one order per .ntx file, FOXCDX the tags of .cdx bags; one
// order list (index_orders.cpp) serves both over the file classes of ntx/
// and cdx/ (through bag.h). The engines take them with setOrderFactory.
//
// What a work area gets:
//   - OrdListAdd opens a file (the default extension added when the name has
//     none) after checking all of its structure and that its orders fit the
//     table: every key expression compiles and evaluates for it, the file
//     carries no pending mark (a writer died part way through a change), and
//     an order without a FOR condition or unique flag holds no more keys than
//     the table has records, and exactly as many when nobody else has the file
//     open (the table open exclusively, or no other handle holding the file's
//     open mark: only another user can be between appending a record and
//     putting in its keys). So a file left behind by a pack or zap without it,
//     or by an appender killed before its keys went in, is refused as stale,
//     never walked wrong. A file already open in the area is not opened again.
//   - With the table open exclusively the files are held exclusively too: no
//     locks, pages kept between calls, changes written at commit and close.
//   - OrdCreate(bag, tag, key, [bKey], [lUnique]) builds an order over every record
//     (keys sorted in bounded memory, key_sorter.h, and the tree written from
//     the sorted keys, leaves first): an NTX file is replaced;
//     a CDX tag is added to the bag, the bag opened or created first (a bag
//     that fails its checks is replaced by a fresh one). The key is evaluated
//     on the current record to find its type and size. An empty bag name
//     means the table's own name. Order names are at most 10 characters.
//   - Every open order is kept up to date on append, replace, delete and
//     recall (old key out, new key in, under the file's lock, so that other
//     processes never see the record missing), and rebuilt on pack and zap.
//     Records the FOR condition refuses are not in the order; a unique order
//     holds the first record of each key.
//   - Orders are numbered across the list in the order files were added, the
//     tags of a bag in the order they were created; OrdSetFocus by number or
//     name (a name or number the list lacks selects natural order), OrdKey,
//     OrdKeyNo (counting only the records SET DELETED and the filter let
//     through when either is active), seeks of the key's own type (exact,
//     soft, last) that stop on visible records only.
//   - FoxPro tables whose header marks a structural bag open it with the
//     table (a missing or damaged one is left for OrdListAdd to report), keep
//     it across OrdListClear, and get the mark when OrdCreate builds it.
// Failures are RddError; the orders of a file are untouched by a failed open.

#include <memory>

#include "host/rdd/area/work_area.h"

namespace lk::rdd {

std::unique_ptr<OrderComponent> makeNtxOrders(WorkArea& area);
std::unique_ptr<OrderComponent> makeCdxOrders(WorkArea& area);

}  // namespace lk::rdd
