#include <gtest/gtest.h>

#include "lsl/lsl_binding.h"
#include "lsl/lsl_outlet.h"
#include "lsl_test_support.h"

namespace quantorium::lsl {
namespace {

using testing::Standin;

TEST(LslNativesTest, AMissingLibraryOrFunctionFailsAtItsFirstCallWithTheLookupError) {
  // Constructed outside the try on purpose: a library that cannot be found must not fail here,
  // only at the first call.
  LslNatives missing(LslLibrarySettings{{"/nonexistent/liblsl.so"}});
  try {
    missing.lsl_local_clock();
    FAIL() << "no lookup error";
  } catch (const NativeLookupError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("Failed to load dynamic library 'lsl': ")) << error.what();
  }
  // A library that loads but lacks the function.
  LslNatives wrong(LslLibrarySettings{{"libm.so.6"}});
  try {
    wrong.lsl_local_clock();
    FAIL() << "no lookup error";
  } catch (const NativeLookupError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("Failed to lookup symbol 'lsl_local_clock'")) << error.what();
  }
  // Nothing was looked up before the call, and the first candidate that loads is used.
  LslNatives natives(LslLibrarySettings{{"/nonexistent/liblsl.so", testing::standinFolder() / "liblsl.so"}});
  // The path stays empty until a call loads something, so this check has to stand before the clock
  // call, which passes over the nonexistent first candidate and settles on the second.
  EXPECT_TRUE(natives.loadedPath().empty());
  EXPECT_GT(natives.lslLocalClockFast(), 0);
  EXPECT_EQ(natives.loadedPath(), testing::standinFolder() / "liblsl.so");
}

TEST(LslNativesTest, TheEnvironmentPutsTheRealLibraryNamesBeforeTheStandIn) {
  ::setenv("QUANTORIUM_LSL_LIBRARY_DIR", "/opt/standin", 1);
  // The settings are taken as a value and the variable is removed before the first ASSERT, so a
  // failing check cannot leave the variable set for later cases.
  auto settings = LslLibrarySettings::fromEnvironment();
  ::unsetenv("QUANTORIUM_LSL_LIBRARY_DIR");
  ASSERT_EQ(settings.candidates.size(), 3u);
  EXPECT_EQ(settings.candidates[0], "liblsl.so.2");
  EXPECT_EQ(settings.candidates[1], "liblsl.so");
  EXPECT_EQ(settings.candidates[2], "/opt/standin/liblsl.so");
  // With the variable gone the folder's candidate drops out and 3 become 2, which also shows that
  // the environment is read at each call rather than remembered.
  EXPECT_EQ(LslLibrarySettings::fromEnvironment().candidates.size(), 2u);
}

// Every function of the table is exported by the real library, or is one the binding does
// without; an optional one the library lacks is skipped, and the library's own uid stands.
TEST(LslNativesTest, TheRealLibraryExportsEveryFunctionOfTheTableButTheOptionalOnes) {
  testing::RealLsl real;
  std::vector<std::string> lacking;
  for (const auto& name : lslFunctionNames()) {
    if (!real.natives->provides(name.c_str())) lacking.push_back(name);
  }
  const std::vector<std::string> optional(kOptionalLslFunctions.begin(), kOptionalLslFunctions.end());
  // The lists are compared with their order: the lacking names are gathered in the table's order,
  // so kOptionalLslFunctions has to list its names in that order too.
  EXPECT_EQ(lacking, optional);
  // The 62 include the optional functions. Adding a function to the table or taking one out means
  // changing this number.
  EXPECT_EQ(lslFunctionNames().size(), 62u);
  // A library without a function fails the call of it with the lookup error, naming the function.
  try {
    // The null argument reaches no library code, because the lookup of the name fails before there
    // is a function to call.
    real.natives->lsl_reset_uid(nullptr);
    FAIL();
  } catch (const NativeLookupError& error) {
    EXPECT_EQ(error.missing(), NativeLookupError::Missing::function);
    EXPECT_TRUE(std::string(error.what()).starts_with("Failed to lookup symbol 'lsl_reset_uid'")) << error.what();
  }
  LslNatives missing(LslLibrarySettings{{"/nonexistent/liblsl.so.2", "/nonexistent/liblsl.so"}});
  try {
    // Asking whether a function is provided loads the library first. With no candidate that loads,
    // the question throws instead of answering false, and places() gives the candidates in the
    // order they were listed.
    missing.provides("lsl_local_clock");
    FAIL();
  } catch (const NativeLookupError& error) {
    EXPECT_EQ(error.missing(), NativeLookupError::Missing::library);
    EXPECT_EQ(error.places(), (std::vector<std::string>{"/nonexistent/liblsl.so.2", "/nonexistent/liblsl.so"}));
  }
}

// Without lsl_reset_uid an info has no uid of its own until an outlet is made from it; the
// outlet's info then has one, and an outlet of the stand-in (which resets it) keeps the info's.
TEST(LslStreamInfoTest, AnOutletsInfoCarriesAUidOnEitherLibrary) {
  for (auto kind : {testing::LslLibraryKind::standIn, testing::LslLibraryKind::real}) {
    testing::LslLibraryUnderTest library(kind);
    LslBinding binding(library.natives);
    auto info = createStreamInfo(binding, "uid", LslContentType("EEG", false), 1, 10, LSLChannelFormat::float32, "u");
    EXPECT_EQ(info->uid().has_value(), kind == testing::LslLibraryKind::standIn);
    auto outlet = createOutlet(binding, *info);
    auto full = outlet->getInfo();
    ASSERT_TRUE(full->uid().has_value());
    // 32 hexadecimal digits and 4 hyphens make the 36.
    EXPECT_EQ(full->uid()->size(), 36u) << *full->uid();  // a UUID's text
    if (info->uid()) EXPECT_EQ(full->uid(), info->uid());
    // Each of the three is released by its own destroy, in the reverse order of their making.
    full->destroy();
    outlet->destroy();
    info->destroy();
  }
}

TEST(LslMirrorTest, ErrorTestAndMirroredValues) {
  EXPECT_FALSE(LSLObj::error(0));
  EXPECT_TRUE(LSLObj::error(-1));
  EXPECT_TRUE(LSLObj::error(0x7f000000));
  // A code outside the enumeration throws instead of counting as an error: 0 gives false, -1 gives
  // true, and 5 gives no answer at all.
  for (auto [value, type] : {std::pair{5, "lsl_error_code_t"}}) {
    try {
      LSLObj::error(value);
      ADD_FAILURE();
    } catch (const LslArgumentError& error) {
      EXPECT_EQ(error.what(), std::string("Unknown value for ") + type + ": 5");
    }
  }
  // 7 is the highest format value, so 8 is the first one past the range.
  EXPECT_THROW(channelFormatFromValue(8), LslArgumentError);
  EXPECT_EQ(channelFormatFromValue(7), lsl_channel_format_t::cft_int64);
  EXPECT_EQ(toString(lsl_error_code_t::lsl_lost_error), "lsl_error_code_t.lsl_lost_error");
  EXPECT_EQ(toString(lsl_channel_format_t::cft_string), "lsl_channel_format_t.cft_string");
  EXPECT_EQ(toString(transp_sync_blocking), "lsl_transport_options_t.transp_sync_blocking");
}

TEST(LslErrorTest, CodesBecomeTimeoutsOrExceptionsWithTheLibraryText) {
  Standin standin;
  LslBinding binding(standin.natives);
  struct Case {
    std::int32_t code;
    std::string lastError;
    bool timeout;
    std::string message;
  };
  // The library's text is added after a colon only when there is one: -2 with a text ends in
  // "(-2): peer went away", while -3 without one ends at the bracket. A code without a name, such
  // as 7, still becomes an exception called "unknown error", unlike in LSLObj::error, which
  // refuses 5.
  const std::vector<Case> cases = {
      {-1, "", true, "Error getting time correction: timeout error (-1)"},
      {-2, "peer went away", false, "Error getting time correction: lost error (-2): peer went away"},
      {-3, "", false, "Error getting time correction: argument error (-3)"},
      {-4, "", false, "Error getting time correction: internal error (-4)"},
      {7, "", false, "Error getting time correction: unknown error (7)"},
  };
  for (const auto& c : cases) {
    // Set again for each row, so the text of the -2 row does not carry over into the rows that
    // expect none.
    standin.control({{"command", "lastError"}, {"text", c.lastError}});
    auto error = lslError(binding, "Error getting time correction", c.code);
    // lslError returns the exception rather than throwing it, so its kind is read from the dynamic
    // type. Of these codes only -1 is a timeout.
    EXPECT_EQ(dynamic_cast<LSLTimeout*>(error.get()) != nullptr, c.timeout) << c.code;
    EXPECT_EQ(error->message(), c.message);
    EXPECT_EQ(error->toString(), std::string(c.timeout ? "LSLTimeout: " : "LSLException: ") + c.message);
  }
}

// The base class with nothing added, so that its create, addAllocList and destroy can be tried
// without a native handle in play.
class CountedObject : public LSLObj {
 public:
  using LSLObj::LSLObj;
};

TEST(LslObjTest, CreateOnceAndDestroyFreesEveryBlockOnce) {
  Standin standin;
  LslBinding binding(standin.natives);
  CountedObject object(binding);
  object.create();
  try {
    object.create();
    FAIL();
  } catch (const LSLException& error) {
    EXPECT_EQ(error.message(), "Object already created");
  }
  object.addAllocList({binding.memory().allocate(8), binding.memory().allocate(16)});
  object.addAllocList({binding.memory().allocate(4)});
  // Blocks are counted, not bytes: two from the first list and one from the second make 3. A
  // second list adds to the first and does not replace it.
  EXPECT_EQ(binding.memory().liveBlocks(), 3);
  object.destroy();
  EXPECT_EQ(binding.memory().liveBlocks(), 0);
  EXPECT_EQ(object.allocationCount(), 0u);

  CountedObject fresh(binding);
  // Destroying an object that was not created is allowed, but it is final: a later create is
  // refused, with another message than a second create gets.
  fresh.destroy();
  try {
    fresh.create();
    FAIL();
  } catch (const LSLException& error) {
    EXPECT_EQ(error.message(), "Object already destroyed");
  }
}

TEST(LslContentTypeTest, PredefinedTypesConflictAndCustomTypesRegisterOnce) {
  LslContentTypes types;
  EXPECT_EQ(types.entries().size(), 8u);
  try {
    // A predefined name is an error here, whereas repeating a custom name, as below, is not.
    types.custom("Markers");
    FAIL();
  } catch (const LslArgumentError& error) {
    EXPECT_EQ(std::string(error.what()), "Custom content type \"Markers\" conflicts with existing LSL content types.");
  }
  const auto first = types.custom("Pressure");
  // Registering the name again gives back an equal type and adds no entry, so 8 predefined types
  // and one custom type make the 9 below.
  const auto again = types.custom("Pressure");
  EXPECT_EQ(first, again);
  EXPECT_TRUE(first.isCustom());
  EXPECT_EQ(types.entries().size(), 9u);
  EXPECT_EQ(first.toString(), "LSLContentType(value: Pressure, isCustom: true)");
}

TEST(LslStreamInfoTest, CreateReadBackCopyAndDestroyEachHandleOnce) {
  Standin standin;
  {
    LslBinding binding(standin.natives);
    auto info = createStreamInfo(binding, "Left insole", *binding.contentTypes().find("EEG"), 3, 100.0,
                                 LSLChannelFormat::int16, "dev-1");
    ASSERT_TRUE(info->uid().has_value());
    EXPECT_FALSE(info->uid()->empty());
    EXPECT_EQ(info->allocationCount(), 3u);  // name, source id and type stay until destroy
    try {
      // The qualified name selects the base class's own createInfo, on an object that
      // createStreamInfo has already created. A second native info would leave the first without
      // an owner.
      info->LSLStreamInfo::createInfo();
      FAIL();
    } catch (const LSLException& error) {
      EXPECT_EQ(error.message(), "StreamInfo already created");
    }

    auto copy = info->copy();
    EXPECT_EQ(copy->streamName(), "Left insole");
    EXPECT_EQ(copy->streamType(), *binding.contentTypes().find("EEG"));
    EXPECT_FALSE(copy->streamType().isCustom());
    EXPECT_EQ(copy->channelCount(), 3);
    EXPECT_EQ(copy->sampleRate(), 100.0);
    EXPECT_EQ(copy->channelFormat(), LSLChannelFormat::int16);
    EXPECT_EQ(copy->sourceId(), "dev-1");
    EXPECT_EQ(copy->uid(), info->uid());
    EXPECT_FALSE(*copy == *info);  // another handle
    // A plain info equals one with metadata and the same fields, not the other way round.
    LSLStreamInfo plain(binding, "p", copy->streamType(), 3, 100.0, LSLChannelFormat::int16, "dev-1");
    LSLStreamInfoWithMetadata withMetadata(binding, "p", copy->streamType(), 3, 100.0, LSLChannelFormat::int16, "dev-1");
    // Equality is not symmetric here, so it matters which side of a comparison holds the info with
    // metadata.
    EXPECT_TRUE(plain == withMetadata);
    EXPECT_FALSE(withMetadata == plain);
    // Infos that compare equal, even one way only, have to hash alike, or a hashed container would
    // miss the match.
    EXPECT_EQ(plain.hash(), withMetadata.hash());
    EXPECT_TRUE(copy->toString().starts_with("LSLStreamInfoWithMetadata[" + *copy->uid() + "]{streamName: Left insole"));

    // An unregistered type read back registers a custom type.
    auto custom = createStreamInfo(binding, "x", LslContentType("Thermal", true), 1, 0, LSLChannelFormat::float32, "s");
    auto customCopy = custom->copy();
    EXPECT_EQ(customCopy->streamType(), LslContentType("Thermal", true));
    EXPECT_TRUE(binding.contentTypes().find("Thermal"));

    info->destroy();
    // The second destroy must do nothing, as handing the same handle to the library again would
    // free it twice.
    info->destroy();
    EXPECT_FALSE(info->hasHandle());
    try {
      // After destroy the accessor throws, so a caller does not get a null handle to pass on to
      // the library.
      info->streamInfo();
      FAIL();
    } catch (const LSLException& error) {
      EXPECT_EQ(error.message(), "StreamInfo not created or destroyed");
    }
    copy->destroy();
    // The rest goes with the objects.
  }
  standin.expectAllDestroyed();
}

TEST(LslStreamInfoTest, ARefusedInfoRaisesInsteadOfKeepingANullHandle) {
  Standin standin;
  LslBinding binding(standin.natives);
  EXPECT_THROW(createStreamInfo(binding, "bad", LslContentType("EEG", false), -1, 0, LSLChannelFormat::float32, ""),
               LSLException);
  // No object comes back from the refused creation, so nobody could destroy it later: the texts
  // copied for the call have to be released on the way out.
  EXPECT_EQ(binding.memory().liveBlocks(), 0);
}

TEST(LslXmlTest, ChildrenWalkEndsAtTheLastChildThoughTheLibraryAnswersWithAnEmptyElement) {
  Standin standin;
  LslBinding binding(standin.natives);
  auto info = createStreamInfo(binding, "n", LslContentType("EEG", false), 1, 0, LSLChannelFormat::float32, "s");
  // Nodes point into the description tree that belongs to the info, so info has to outlive the
  // nodes used below.
  LSLXmlNode root = info->description().value;
  EXPECT_EQ(root.name(), "desc");
  EXPECT_TRUE(root.children().empty());

  LSLXmlNode channels = root.addChildElement("channels");
  const auto a = root.addChildValue("a", "1");
  // An empty value is allowed, unlike an empty name. Placed between a and c, it would also expose
  // a walk that takes an empty value for the end.
  root.addChildValue("b", "");
  const auto c = root.addChildValue("c", "3");
  EXPECT_EQ(c.name(), "c");
  EXPECT_EQ(c.value(), "3");
  // Past the last child the library gives an empty element, not null.
  LslXmlHandle after = standin.natives->lsl_next_sibling(c.element());
  ASSERT_NE(after, nullptr);
  // A walk that tests only for null would go on past c. The emptiness test is what ends it, giving
  // 4 children below and not 5.
  EXPECT_NE(standin.natives->lsl_empty(after), 0);

  auto children = root.children();
  ASSERT_EQ(children.size(), 4u);
  EXPECT_EQ(children[0], channels);
  EXPECT_EQ(children[1], a);
  EXPECT_EQ(children[2].name(), "b");
  EXPECT_EQ(children[2].value(), "");
  EXPECT_EQ(root.childValueNamed("a"), "1");
  // A missing child reads as an empty text, just as the value of b does, so the text alone does
  // not tell the two apart.
  EXPECT_EQ(root.childValueNamed("missing"), "");
  EXPECT_EQ(a.toString(), "LSLXmlNode[a]: 1");
  EXPECT_EQ(root.toString(), "LSLXmlNode[desc]: 4 children");

  // The plus turns each lambda into a plain function pointer. Two lambdas have two different
  // types, and the braced list needs a single one.
  for (auto add : {+[](const LSLXmlNode& node) { node.addChildValue("", "x"); },
                   +[](const LSLXmlNode& node) { node.addChildElement(""); }}) {
    try {
      add(root);
      ADD_FAILURE();
    } catch (const LSLException& error) {
      EXPECT_EQ(error.message(), "Child name cannot be empty");
    }
  }
  // Still 4: the empty names were refused before anything was added to the tree.
  EXPECT_EQ(root.children().size(), 4u);
  try {
    LSLXmlNode::fromXmlPtr(binding, nullptr);
    FAIL();
  } catch (const LSLException& error) {
    EXPECT_EQ(error.message(), "Invalid XML pointer");
  }
}

TEST(LslTransportOptionsTest, IncompatibleSetsAreRefused) {
  Standin standin;
  LslBinding binding(standin.natives);
  auto text = createStreamInfo(binding, "m", binding.contentTypes().markers(), 1, 0, LSLChannelFormat::string, "s");
  // Both infos have the markers content type and differ in the format, which shows that the format
  // decides whether syncBlocking is refused.
  auto numbers = createStreamInfo(binding, "n", binding.contentTypes().markers(), 1, 0, LSLChannelFormat::double64, "s");
  struct Case {
    const LSLStreamInfo* info;
    std::set<LSLTransportOptions> options;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {text.get(), {LSLTransportOptions::syncBlocking},
       "LSLTransportOptions.syncBlocking is incompatible with string/variable-length channel formats"},
      {numbers.get(), {LSLTransportOptions::bufsizeInSamples, LSLTransportOptions::bufsizeInThousandths},
       "bufsizeInSamples and bufsizeInThousandths are mutually exclusive interpretations of maxBuffer"},
      {numbers.get(), {LSLTransportOptions::syncBlocking}, ""},
      {text.get(), {}, ""},
  };
  for (const auto& c : cases) {
    try {
      validateTransportOptions(*c.info, c.options);
      // Reached only when nothing was thrown, so a row that expects a message fails here. A row
      // that expects none fails in the handler, where the text is not empty.
      EXPECT_TRUE(c.message.empty());
    } catch (const LslArgumentError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
  EXPECT_EQ(nativeFlags({}), 0);
  // The flags are joined bit by bit. nativeFlags is given no info, so the check against the
  // channel format is a step of its own, in validateTransportOptions.
  EXPECT_EQ(nativeFlags({LSLTransportOptions::bufsizeInSamples, LSLTransportOptions::syncBlocking}),
            transp_bufsize_samples | transp_sync_blocking);
}

}  // namespace
}  // namespace quantorium::lsl
