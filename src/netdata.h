// The loaders that bring the network's files into memory. A file that
// cannot be opened (for reading and writing, so a read-only one too) or
// read leaves its table empty or short and is named in `unread`, exhausted
// memory is a fatal stop, and short reads leave the rest of a block zero.
#pragma once

#include <cstdint>
#include <vector>

#include "records.h"

// Empties the system list and the call-out table, then loads BBSDATA.IND
// into `csn_index` (index mode) or, when it cannot be opened, BBSDATA.NET
// into `csn` (full-list mode). Either load ends by reading the call-out
// list; when neither file opens, the call-out list is not read at all.
// Counts stop at 32767 entries.
void read_bbs_list_index();
void read_bbs_list();

// The host's look-up of one system, kept as the reference that
// look_up_systems answers as (the tests hold the two to each other); the
// program itself calls only look_up_systems. The system list record of
// system `ts`, or null when the system is absent:
// not listed, or its first record has `forsys` 65535. In full-list mode the
// pointer is into `csn`; in index mode it is `csne`, read again from
// BBSDATA.NET at the index position on every hit (null when that record
// cannot be read).
net_system_list_rec* next_system(uint16_t ts);

// What next_system answers for each of `numbers`, in their order, with
// one pass over the list in memory and, in index mode, BBSDATA.NET opened
// once and read in one pass as far as the last record needed. Index-mode
// records are copies that stay valid until the next call.
std::vector<const net_system_list_rec*> look_up_systems(const std::vector<uint16_t>& numbers);

// Parses CALLOUT.NET into `con`, counting `num_call_sys` as its "@" bytes.
// Leaves `con` null when the file cannot be opened.
void read_call_out_list();

// The parse of the call-out list's text, `length` bytes, which
// `call_out_padding` zero bytes must follow: the number reader and the
// password look-ahead may run past the end and read zeros there, and the
// first zero after the text ends the scan. Fills the records that its "@"
// keys start, into `con`, never more than `num_call_sys` of them.
constexpr uint32_t call_out_padding = 20;
void parse_call_out_list(const uint8_t* text, uint32_t length);

// Sets the contact table empty without releasing anything: start-up does
// this before any file is read.
void empty_contact_table();

// Loads CONTACT.NET into `ncn`, releasing a table loaded before.
void read_contacts();
