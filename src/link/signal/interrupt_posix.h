#ifndef VANTREL_LINK_SIGNAL_INTERRUPT_POSIX_H
#define VANTREL_LINK_SIGNAL_INTERRUPT_POSIX_H

#include <sys/types.h>
#include <termios.h>

#include <string>

// The parts of the record of interrupt.h that name the system's types: the line, the
// temporary file of a fetch and the port's lock file.
namespace vantrel::interrupt {

// A signal puts the line on FD back to SAVED, with pending input and output dropped. SAVED
// is read where it is, so it must stay until forget_on_signal_line().
void on_signal_restore_line(int fd, const termios& saved);
// A signal releases the line's exclusive claim too.
void on_signal_release_line();
// A signal gives the line's serial driver its serial flags back as FLAGS too.
void on_signal_restore_serial_flags(int flags);
void forget_on_signal_serial_flags();
// A signal does nothing more to the line.
void forget_on_signal_line();

// Makes the new file NAME in the opened FOLDER, private to the user, and registers it for
// removal with no moment between in which a signal could leave it behind. FOLDER must stay
// open until forget_on_signal_file(). The descriptor, or -1 with errno set (EEXIST: the name
// is taken).
int make_removable_file(int folder, const std::string& name);
void forget_on_signal_file();

// A signal removes the port's lock file at PATH too, while it is still the file DEVICE and
// INODE.
void on_signal_remove_lock(const std::string& path, dev_t device, ino_t inode);
void forget_on_signal_lock();

}  // namespace vantrel::interrupt

#endif
