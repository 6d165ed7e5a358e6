#pragma once

// Where the library's objects report an error for the host: the facade,
// which queues it for the host's callback. False when it cannot be queued.
// The library's own: the public header does not declare it.
class IErrorSink {
 public:
  virtual bool PostError(int code) = 0;

 protected:
  ~IErrorSink() = default;
};
