// Output option records from the working parameters (adding a file) or from a job row's
// columns (building the tasks at start). The job builder (job_builder.h) is their caller; the
// record is the engine's, already given its defaults by InitOutputOptions. Only the fields named
// in option_assembly.cpp are touched.
#pragma once

#include <string>

#include "job_row.h"
#include "option_records.h"
#include "working_parameters.h"

// The built-in preset every libx264 output gets.
inline constexpr const char *X264DefaultPreset = "libx264-default";

// The built-in preset an output of that video encoder gets: libx264's, and the speed settings of
// the efficient-codec encoders (without one they would run at their own, much slower defaults).
// "" for every other encoder.
std::string DefaultVideoPreset(const std::string &ACodec);

// The record of a file being added, from the working parameters after ApplyProfile and
// ConfirmChoices. Bit rates of -1000 are left at the record's default; FileExt stays as it is.
void OutputRecordFromParameters(TOutputOptions &ARecord, const TWorkingParameters &AParams);

// The record of a row at start. The number columns must hold decimal integers (EConvertError
// otherwise); -1 and -1000 pass through and mean "not set" to the engine.
void OutputRecordFromRow(TOutputOptions &ARecord, const TJobRow &ARow);
