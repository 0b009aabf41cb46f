// The BIOS work area under MS-DOS with DJGPP: conventional memory is reached
// through the DOS selector.
#include <go32.h>
#include <sys/farptr.h>

#include "backends/pc98_machine.h"

std::uint8_t pc98_bios_byte(std::uint16_t offset) { return _farpeekb(_dos_ds, offset); }
