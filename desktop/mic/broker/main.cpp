// vesmor-mic-broker: see broker.h. VZ_MIC_WRITER_EXE is a build setting: the installed app, or the
// test writer helper in the broker built for tests.
#include "broker.h"
#include "vz/core/private_from_start.h"

int main(int argc, char** argv) { return vz::mic::broker_main(argc, argv, VZ_MIC_WRITER_EXE); }
