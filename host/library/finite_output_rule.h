// The finite-output rule every module keeps: while every input sample and
// control is finite and within +-kLargestFiniteInput, at a sample rate from
// kLowestRate to kHighestRate, every output sample is finite. Inputs of a
// patch stay in that range; near the float limit the modules' own arithmetic
// overflows by design. Checked by `zqhost validate` and by the fuzz targets.
#ifndef ZQ_HOST_FINITE_OUTPUT_RULE_H
#define ZQ_HOST_FINITE_OUTPUT_RULE_H

namespace zq::host {

const float kLargestFiniteInput = 1000.0f;
const double kLowestRate = 8000.0;    // Hz
const double kHighestRate = 192000.0; // Hz

}  // namespace zq::host

#endif
