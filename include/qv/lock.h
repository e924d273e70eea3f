// c7_ThreadLock stands for the one process-wide mutex of the engine, which
// guards the property name registry only. The mutex is not recursive.
#ifndef QV_LOCK_H
#define QV_LOCK_H

class c7_ThreadLock {
 public:
  c7_ThreadLock();
  ~c7_ThreadLock();
  c7_ThreadLock(const c7_ThreadLock&) = delete;
  c7_ThreadLock& operator=(const c7_ThreadLock&) = delete;

  // Holds the process-wide mutex for its lifetime.
  class Hold {
   public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
  };
};

#endif
