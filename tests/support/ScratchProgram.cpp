/*
 * Makes a scratch folder, writes Option.ini and an empty Client.mdb when asked, and only then
 * builds TProgramObjects, which finds both files already there.
 */
#include "tests/support/ScratchProgram.h"

#include "tests/support/ClientDatabase.h"

namespace testing_support {

ScratchProgram::ScratchProgram(const ScratchSetup& setup)
    : dir_(TempDir::Reach::Owner, setup.Parent, setup.Name) {
  if (!setup.OptionIni.empty())
    WriteFile(dir_.File("Option.ini"), setup.OptionIni);
  if (setup.ClientDatabase)
    CreateClientDatabase(dir_.File("Client.mdb"));
  objects_ = std::make_unique<TProgramObjects>(dir_.Path(), setup.Program);
}

// Members are destroyed in reverse order, so objects_ goes before dir_ and the folder outlives
// them.
ScratchProgram::~ScratchProgram() = default;

}  // namespace testing_support
