#ifndef VANTREL_LINK_BASE_EXIT_STATUS_H
#define VANTREL_LINK_BASE_EXIT_STATUS_H

// The process's exit statuses. A run ended by a signal ends by that signal instead, which a
// shell reports as 128 + the signal's number.
namespace vantrel::exit_status {

inline constexpr int ok = 0;
inline constexpr int usage = 1;  // the arguments do not fit
inline constexpr int write = 1;  // the text of --help, --version or --list was not written
inline constexpr int setup = 2;  // device, local file or name refused before the exchange
inline constexpr int link = 3;   // the line failed, or the Portfolio did not answer in time
// The received file could not be stored, or a resource of the host itself (memory, a
// descriptor) failed: a failure of this machine, not of the line.
inline constexpr int store = 4;
inline constexpr int empty = 5;  // the Portfolio sent an empty file; the destination was kept

}  // namespace vantrel::exit_status

#endif
