// The IL core's own functions: reference-counted set-up, the components and
// roles it offers, handles it did not give.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "ILClient.h"

namespace {

// Holds one OMX_Init for the length of each test. TearDown expects its Deinit to succeed, so a
// test that undid one Init too many would fail there.
class ILCoreTest : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_EQ(OMX_ErrorNone, OMX_Init()); }
  void TearDown() override { EXPECT_EQ(OMX_ErrorNone, OMX_Deinit()); }
};

TEST_F(ILCoreTest, NamesItsTwoComponentsAndTheirRoles)
{
  char name[OMX_MAX_STRINGNAME_SIZE];
  std::vector<std::string> names;
  // The enumeration has no count to ask for: the index rises until the call stops returning
  // OMX_ErrorNone. With two names the loop ends at index 2, and the check below pins that answer
  // to OMX_ErrorNoMore.
  for (OMX_U32 i = 0; OMX_ComponentNameEnum(name, sizeof name, i) == OMX_ErrorNone; i++)
    names.push_back(name);
  EXPECT_EQ((std::vector<std::string>{"OMX.alsa.audio_render", "OMX.host.clock"}), names);
  EXPECT_EQ(OMX_ErrorNoMore, OMX_ComponentNameEnum(name, sizeof name, 2));

  struct RoleCase
  {
    const char *component, *role;
  };
  for (RoleCase c : {RoleCase{"OMX.alsa.audio_render", "audio_renderer.pcm"},
                     RoleCase{"OMX.host.clock", "clock.binary"}}) {
    // Both queries take two calls: a null array asks for the count only, then an array with room
    // for that many names is filled. The count must be 1 before the second call, because only one
    // name buffer is supplied.
    OMX_U32 n = 0;
    ASSERT_EQ(OMX_ErrorNone,
              OMX_GetRolesOfComponent(const_cast<OMX_STRING>(c.component), &n, nullptr));
    ASSERT_EQ(1u, n);
    OMX_U8 role[OMX_MAX_STRINGNAME_SIZE] = {};
    OMX_U8 *roles[] = {role};
    ASSERT_EQ(OMX_ErrorNone,
              OMX_GetRolesOfComponent(const_cast<OMX_STRING>(c.component), &n, roles));
    EXPECT_STREQ(c.role, reinterpret_cast<char *>(role));

    OMX_U32 count = 0;
    ASSERT_EQ(OMX_ErrorNone, OMX_GetComponentsOfRole(const_cast<OMX_STRING>(c.role), &count,
                                                     nullptr));
    ASSERT_EQ(1u, count);
    OMX_U8 comp[OMX_MAX_STRINGNAME_SIZE] = {};
    OMX_U8 *comps[] = {comp};
    ASSERT_EQ(OMX_ErrorNone,
              OMX_GetComponentsOfRole(const_cast<OMX_STRING>(c.role), &count, comps));
    EXPECT_STREQ(c.component, reinterpret_cast<char *>(comp));
  }
  // An unknown role is a valid question with no matches, so it succeeds with a count of 0. An
  // unknown component name is an error.
  OMX_U32 n = 0;
  EXPECT_EQ(OMX_ErrorNone,
            OMX_GetComponentsOfRole(const_cast<OMX_STRING>("video_decoder.avc"), &n, nullptr));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(OMX_ErrorInvalidComponentName,
            OMX_GetRolesOfComponent(const_cast<OMX_STRING>("OMX.none"), &n, nullptr));
}

TEST_F(ILCoreTest, GivesHandlesItKnowsAndFreesOnlyThose)
{
  OMX_CALLBACKTYPE cb = {};
  OMX_HANDLETYPE h = nullptr;
  // The name differs from a real one only by its last two letters, so a lookup that compared just
  // the beginning would wrongly find it. The handle must stay null after the failure.
  EXPECT_EQ(OMX_ErrorComponentNotFound,
            OMX_GetHandle(&h, const_cast<OMX_STRING>("OMX.alsa.audio_renderer"), nullptr, &cb));
  EXPECT_EQ(nullptr, h);
  for (const char *name : {"OMX.alsa.audio_render", "OMX.host.clock"}) {
    ASSERT_EQ(OMX_ErrorNone, OMX_GetHandle(&h, const_cast<OMX_STRING>(name), nullptr, &cb));
    char got[OMX_MAX_STRINGNAME_SIZE];
    OMX_VERSIONTYPE cv, sv;
    OMX_UUIDTYPE uuid;
    auto *omx = static_cast<OMX_COMPONENTTYPE *>(h);
    ASSERT_EQ(OMX_ErrorNone, omx->GetComponentVersion(h, got, &cv, &sv, &uuid));
    EXPECT_STREQ(name, got);
    EXPECT_EQ(OMX_ErrorNone, OMX_FreeHandle(h));
    // The value of h is unchanged by the first free, so the core has to notice that this handle is
    // no longer one it gave out.
    EXPECT_EQ(OMX_ErrorInvalidComponent, OMX_FreeHandle(h)) << "freed twice";
  }
  // An int is far smaller than a component structure, so the core has to refuse the pointer
  // without relying on what it points to.
  int not_a_component = 0;
  EXPECT_EQ(OMX_ErrorInvalidComponent, OMX_FreeHandle(&not_a_component));
}

// Init and Deinit pair up from any thread; the core is usable while any
// Init is not undone.
TEST(ILCoreInitTest, InitIsCountedAcrossThreads)
{
  // Four threads make 200 pairs each, 800 in all. Each enumerates between its own Init and Deinit,
  // so another thread's Deinit in that gap must not shut the core down.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([] {
      for (int i = 0; i < 200; i++) {
        ASSERT_EQ(OMX_ErrorNone, OMX_Init());
        char name[OMX_MAX_STRINGNAME_SIZE];
        ASSERT_EQ(OMX_ErrorNone, OMX_ComponentNameEnum(name, sizeof name, 0));
        ASSERT_EQ(OMX_ErrorNone, OMX_Deinit());
      }
    });
  for (std::thread &t : threads)
    t.join();
  // With all pairs undone the count is back at zero, and each call must answer OMX_ErrorNotReady.
  // This holds only because the test does not use ILCoreTest, whose SetUp would keep one Init
  // open.
  char name[OMX_MAX_STRINGNAME_SIZE];
  EXPECT_EQ(OMX_ErrorNotReady, OMX_ComponentNameEnum(name, sizeof name, 0));
  EXPECT_EQ(OMX_ErrorNotReady, OMX_Deinit()) << "more Deinit than Init";
  OMX_CALLBACKTYPE cb = {};
  OMX_HANDLETYPE h = nullptr;
  EXPECT_EQ(OMX_ErrorNotReady,
            OMX_GetHandle(&h, const_cast<OMX_STRING>("OMX.alsa.audio_render"), nullptr, &cb));
}

} // namespace
