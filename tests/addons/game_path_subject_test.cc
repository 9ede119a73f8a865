/*
 * Tests the subject that passes a game path change on to its attached observers. Notices go out in
 * attach order, an observer attached twice is called twice, and DetachAll empties the list. Notify
 * with no observers does nothing. Each Observer appends (id, path) to a log owned by the test,
 * which keeps order checkable. The later tests show that a callback may attach to the subject
 * while being notified, and that attaches and notices from several threads lose no attachment.
 */
#include "addons/game_path_subject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class Observer : public CGamePathObserver {
 public:
  // The log is owned by the test and must outlive the observer.
  Observer(int id, std::vector<std::pair<int, std::wstring>>* log) : id_(id), log_(log) {}
  void OnGamePathChanged(const std::wstring& path) override { log_->emplace_back(id_, path); }

 private:
  int id_;
  std::vector<std::pair<int, std::wstring>>* log_;
};

TEST(GamePathSubjectTest, NotifiesInAttachOrderAndKeepsDuplicates) {
  std::vector<std::pair<int, std::wstring>> log;
  Observer a(1, &log), b(2, &log);
  CGamePathSubject subject;
  subject.Notify(L"/none");
  EXPECT_TRUE(log.empty());

  subject.Attach(&b);
  subject.Attach(&a);
  // The duplicate is kept, so b is called twice per notice: the ids run 2, 1, 2.
  subject.Attach(&b);
  subject.Notify(L"/g/_classic_/Wow.exe");
  const std::vector<std::pair<int, std::wstring>> expected = {
      {2, L"/g/_classic_/Wow.exe"}, {1, L"/g/_classic_/Wow.exe"}, {2, L"/g/_classic_/Wow.exe"}};
  EXPECT_EQ(log, expected);

  log.clear();
  subject.DetachAll();
  subject.Notify(L"/x");
  EXPECT_TRUE(log.empty());
}

// Observers run outside the subject's lock: one that uses the subject from
// its callback must not deadlock, and it is not called for its own notice.
TEST(GamePathSubjectTest, ObserverMayUseTheSubjectFromItsCallback) {
  struct Reentrant : CGamePathObserver {
    CGamePathSubject* subject = nullptr;
    CGamePathObserver* late = nullptr;
    int calls = 0;
    void OnGamePathChanged(const std::wstring&) override {
      ++calls;
      // "late" is attached during the notice of "/a". That notice does not reach it, but the one
      // for "/b" does, so the log holds one entry.
      if (calls == 1) subject->Attach(late);
    }
  };
  std::vector<std::pair<int, std::wstring>> log;
  Observer late(7, &log);
  CGamePathSubject subject;
  Reentrant reentrant;
  reentrant.subject = &subject;
  reentrant.late = &late;
  subject.Attach(&reentrant);
  subject.Notify(L"/a");
  EXPECT_TRUE(log.empty());
  subject.Notify(L"/b");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].second, L"/b");
}

TEST(GamePathSubjectTest, AttachAndNotifyFromManyThreads) {
  struct Counter : CGamePathObserver {
    std::atomic<int> calls{0};
    void OnGamePathChanged(const std::wstring&) override { ++calls; }
  };
  Counter counter;
  CGamePathSubject subject;
  std::vector<std::thread> threads;
  // 4 threads times 100 attaches gives 400 entries of the same pointer, since duplicates are kept.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        subject.Attach(&counter);
        subject.Notify(L"/p");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The count from the concurrent notices is thrown away. The final notice must then reach all 400
  // attachments, which shows that none was lost.
  counter.calls = 0;
  subject.Notify(L"/p");
  EXPECT_EQ(counter.calls, 400);
}

}  // namespace
