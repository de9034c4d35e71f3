// Where the transmission threads report what they do to a vehicle, for the line display boards:
// the operation or file type about to run (-1 when it ended) and the end of a vehicle's pass.
// The default does nothing, for servers without the boards.
// Any transmission thread.
#pragma once

namespace vkt {

class TKBX3000;

class LineDisplaySink {
 public:
  virtual ~LineDisplaySink() = default;
  virtual void SetOperation(TKBX3000& /*vehicle*/, int /*code*/) {}
  virtual void SetFileType(TKBX3000& /*vehicle*/, int /*fileType*/) {}
  virtual void VehicleDone(TKBX3000& /*vehicle*/) {}
};

}  // namespace vkt
