#pragma once
// The compact leaf of a bag: how a run of sorted keys and their record
// numbers is packed into one block, unpacked again, and how much room it
// takes.
//
// A leaf block opens with a 24-byte head (node type, entry count, sibling
// links, free bytes, then the masks and bit counts below) followed by one
// entry of itemBytes bytes per key. An entry is a little-endian number of
// three fields: the record number in its low recBits bits, then the count of
// leading bytes the key shares with the key before it, then the count of
// trailing filler bytes it ends with (both counts dupBits = trailBits wide,
// enough for the key length). What is left of each key is stored from the
// end of the block down, first key last in the block. itemBytes is as many
// whole bytes (at least three) as the largest record number and the two
// counts need.

#include <cstdint>
#include <string>
#include <vector>

namespace lk::rdd::cdx {

constexpr int kBlock = 512;
constexpr int kLeafHead = 24;
constexpr int kLeafRoom = kBlock - kLeafHead;  // 488 bytes for entries and keys

// The bytes a leaf stores of key k after the key prev (none for the first):
// the key less its trailing filler and the head it shares with prev.
int storedBytes(const char* k, const char* prev, int keyLen, char filler);
// What the keys of a leaf store together (keys: n keys of keyLen bytes each).
int leafStoredBytes(const std::string& keys, int keyLen, char filler);
// True when n entries storing `stored` key bytes, the largest record number
// maxRec, fit one leaf.
bool leafRoom(int n, int stored, uint32_t maxRec, int keyLen);
// True when the keys and record numbers fit one leaf (leafRoom without the
// counts kept: it stops at the first byte too many).
bool leafFits(const std::string& keys, const std::vector<uint32_t>& rec, int keyLen, char filler);

// The links of a leaf, stored in its head.
struct LeafLinks {
  bool isRoot = false;
  uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF;
};

// Packs the leaf into the kBlock bytes at buf (the rest zero); false, with
// buf untouched, when it does not fit. buf may be null to ask only whether
// it fits.
bool encodeLeaf(const std::string& keys, const std::vector<uint32_t>& rec, int keyLen, char filler,
                const LeafLinks& links, uint8_t* buf);

// Unpacks the n entries of the leaf block at buf into keys (n * keyLen bytes)
// and rec (n numbers), both sized by the caller. Returns what does not hold
// in the block (empty when all of it holds): the caller reports it as damage.
std::string decodeLeaf(const uint8_t* buf, int n, int keyLen, char filler, char* keys, uint32_t* rec);

}  // namespace lk::rdd::cdx
