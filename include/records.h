// The host BBS's records, laid out byte for byte as its files hold them.
// Integer fields of the file records are byte arrays holding little-endian
// values (decode them with le.h), so every struct is packed by construction.
#pragma once

#include <cstddef>
#include <cstdint>

// CONFIG.DAT: the host's configuration. TEQ uses `datadir` alone and writes
// the record back as it read it.
struct configrec {
  char newuserpw[21];
  char systempw[21];
  char msgsdir[81];
  char gfilesdir[81];
  char datadir[81];  // prefix of every data file's path, NUL-terminated
  uint8_t other_settings[5375];
};
static_assert(sizeof(configrec) == 5660);
static_assert(offsetof(configrec, newuserpw) == 0);
static_assert(offsetof(configrec, systempw) == 21);
static_assert(offsetof(configrec, msgsdir) == 42);
static_assert(offsetof(configrec, gfilesdir) == 123);
static_assert(offsetof(configrec, datadir) == 204);
static_assert(offsetof(configrec, other_settings) == 285);

// STATUS.DAT: read whole, never interpreted.
struct statusrec {
  uint8_t bytes[151];
};
static_assert(sizeof(statusrec) == 151);

// One entry of the network's system list, BBSDATA.NET.
struct net_system_list_rec {
  uint8_t sysnum[2];  // u16
  char phone[13];
  char name[40];
  uint8_t group;
  uint8_t speed[2];    // u16
  uint8_t other[2];    // u16
  uint8_t forsys[2];   // u16; 65535 marks a system the lookup reports absent
  uint8_t numhops[2];  // s16
  union {
    uint8_t rout_fact[2];  // u16
    uint8_t cost[4];       // IEEE single
    uint8_t temp[4];       // s32
  } xx;
};
static_assert(sizeof(net_system_list_rec) == 68);
static_assert(offsetof(net_system_list_rec, sysnum) == 0);
static_assert(offsetof(net_system_list_rec, phone) == 2);
static_assert(offsetof(net_system_list_rec, name) == 15);
static_assert(offsetof(net_system_list_rec, group) == 55);
static_assert(offsetof(net_system_list_rec, speed) == 56);
static_assert(offsetof(net_system_list_rec, other) == 58);
static_assert(offsetof(net_system_list_rec, forsys) == 60);
static_assert(offsetof(net_system_list_rec, numhops) == 62);
static_assert(offsetof(net_system_list_rec, xx) == 64);

// One entry of BBSDATA.IND: the system number of the BBSDATA.NET record at
// the same position.
struct net_index_entry {
  uint8_t sysnum[2];  // u16
};
static_assert(sizeof(net_index_entry) == 2);

// The contact and traffic figures of one system, CONTACT.NET. Its 32-bit
// fields start at offsets that are not multiples of 4.
struct net_contact_rec {
  uint8_t systemnumber[2];     // u16
  uint8_t numcontacts[2];      // u16
  uint8_t numfails[2];         // u16
  uint8_t firstcontact[4];     // u32
  uint8_t lastcontact[4];      // u32
  uint8_t lastcontactsent[4];  // u32
  uint8_t lasttry[4];          // u32
  uint8_t bytes_received[4];   // u32
  uint8_t bytes_sent[4];       // u32
  uint8_t bytes_waiting[4];    // u32; network data waiting for the system
};
static_assert(sizeof(net_contact_rec) == 34);
static_assert(offsetof(net_contact_rec, systemnumber) == 0);
static_assert(offsetof(net_contact_rec, numcontacts) == 2);
static_assert(offsetof(net_contact_rec, numfails) == 4);
static_assert(offsetof(net_contact_rec, firstcontact) == 6);
static_assert(offsetof(net_contact_rec, lastcontact) == 10);
static_assert(offsetof(net_contact_rec, lastcontactsent) == 14);
static_assert(offsetof(net_contact_rec, lasttry) == 18);
static_assert(offsetof(net_contact_rec, bytes_received) == 22);
static_assert(offsetof(net_contact_rec, bytes_sent) == 26);
static_assert(offsetof(net_contact_rec, bytes_waiting) == 30);

// One system this BBS calls out to, built in memory from CALLOUT.NET.
struct net_call_out_rec {
  uint16_t sysnum;
  uint8_t macnum;
  uint16_t options;  // flag bits 0x0001 to 0x0080
  uint8_t call_anyway;
  int8_t min_hr;
  int8_t max_hr;
  char password[20];  // NUL-terminated
  uint8_t times_per_day;
  // 1 once an "@" has started the record. An "@" inside a password is
  // counted without starting one, and such a slot must never match.
  uint8_t started;
};
