// Fakes of the serial adaptors' firmware, each on one end of a byte stream
// (a pseudo-terminal's master side, or a TCP connection), in front of the
// simulated card at its byte level: every card command the firmware runs
// goes through the simulated card's fault layer, so QOR_SIM_FAULTS and
// QOR_SIM_TRACE mean here what they mean on the bit link. They follow the
// protocols as the adaptors' facts give them, including what a host does
// not expect, switched on by QOR_FAKE_ADAPTOR (a comma-separated list):
// - wrong_id: the id command answers another device's id;
// - no_id: the id command gets no answer at all;
// - reset=N: the first N id commands get no answer (a board that resets
//   when its port opens);
// - old: the version command is unknown (0xE0);
// - id_unknown: the id command is unknown too (one byte 0xE0);
// - model=PS2: the DexDrive is another model (INIT names "PS2");
// - head=N: the DexDrive's N-th answer to a read comes with its head
//   spoilt ("IAX");
// - slow_write=N: the N-th write's data comes too slowly: no answer, no
//   card access;
// - close_after=N: the port closes after N frame commands (a TCP bridge
//   takes a new connection, unless bridge_down says it takes none);
// - store_wrong=N: the N-th write stores one byte other than was sent
//   (byte wrong_byte=B of the frame, 5 by default);
// - noise=N: the N-th write's data arrives with one bit spoilt (PS1CardLink
//   checks the host's checksum and answers 0x4E without the card);
// - card_in_slot=2: PS1CardLink's card is in the console's second slot;
// - forget=N: the DexDrive forgets its INIT after N frame commands;
// - forget_writes: the DexDrive forgets its INIT before every write;
// - stale_write=N: the card refuses the N-th write (its checksum spoilt on
//   the way), and a stale 0x47 comes before the refusal (the Arduino
//   reader and PS1CardLink);
// and what real serial links do to answers, to the N-th answer of a frame
// command (KIND=N), or to every K-th (KIND_every=K), seeded by glitch_seed:
// - late: the answer comes late_ms (400 by default, past the host's
//   time-out) late;
// - dup: the answer comes twice;
// - split: the answer comes in two parts, late_ms apart;
// - truncate: the answer's last byte never comes;
// - garbage: the answer's bytes are random;
// - stray: 200 random bytes come before the answer;
// - lie: a write is answered as good and not stored (the card never saw it);
// - flood: random bytes without a pause from that answer on, until the
//   host goes;
// - bad_end: a read's answer, its checksum right, ends 0x4E, not 0x47;
// - noise_all: every answer to a frame command is random bytes;
// - stale=N: N bytes 0x47 wait on the line when the port opens, as an
//   earlier run's unread answers would.
#pragma once

enum FakeProtocol { FAKE_MEMCARDUINO, FAKE_PS1CARDLINK, FAKE_DEXDRIVE };

// Serves commands on `fd` until the other end goes away or close_after
// says so; the simulated card must have been started.
void fake_firmware_serve(FakeProtocol protocol, int fd);
