#ifndef VANTREL_FUZZ_PRIVATE_FOLDER_H
#define VANTREL_FUZZ_PRIVATE_FOLDER_H

#include <string>

namespace vantrel::fuzz {

// A folder of this process's own in the temporary folder, made by the first call and removed
// with all it holds when the process exits.
const std::string& private_folder();

}  // namespace vantrel::fuzz

#endif
