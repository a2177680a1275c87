#include "audio/AudioScriptApi.h"

#include "audio/Sample.h"
#include "script/ScriptClass.h"

namespace talven {

namespace {

using namespace script_types;

// Method dispatch guarantees the class.
Sample* asSample(void* object) { return static_cast<Sample*>(static_cast<Entity*>(object)); }
StreamedSample* asStreamed(void* object) { return static_cast<StreamedSample*>(static_cast<Entity*>(object)); }

void sampleLoad(void* object, ScriptCallFrame& frame) {
    const char* file = argString(frame.arg(0));
    if (!file) return;
    asSample(object)->loadSample(file, argBool(frame.arg(1)));
}
void samplePlay(void* object, ScriptCallFrame& frame) {
    asSample(object)->playSample(argInt(frame.arg(0)), argFloat(frame.arg(1)), argFloat(frame.arg(2)));
}
void sampleStop(void* object, ScriptCallFrame&) { asSample(object)->stopSample(); }
void sampleSetPitch(void* object, ScriptCallFrame& frame) { asSample(object)->setSamplePitch(argFloat(frame.arg(0))); }
void sampleSetVolume(void* object, ScriptCallFrame& frame) { asSample(object)->setSampleVolume(argFloat(frame.arg(0))); }
void sampleGetDuration(void* object, ScriptCallFrame& frame) {
    frame.result(0).setFloat(asSample(object)->getSampleDuration());
}

void streamedLoad(void* object, ScriptCallFrame& frame) {
    const char* file = argString(frame.arg(0));
    if (!file) return;
    asStreamed(object)->loadStreamedSample(file);
}
void streamedPlay(void* object, ScriptCallFrame& frame) { asStreamed(object)->playStreamedSample(argInt(frame.arg(0))); }
void streamedPause(void* object, ScriptCallFrame&) { asStreamed(object)->pauseStreamedSample(); }
void streamedResume(void* object, ScriptCallFrame&) { asStreamed(object)->resumeStreamedSample(); }
void streamedStop(void* object, ScriptCallFrame&) { asStreamed(object)->stopStreamedSample(); }

void* createSample(ScriptCallFrame& frame) {
    const char* name = argString(frame.arg(0));
    return static_cast<Entity*>(new Sample(name ? name : ""));
}

void* createStreamedSample(ScriptCallFrame& frame) {
    const char* name = argString(frame.arg(0));
    return static_cast<Entity*>(new StreamedSample(name ? name : ""));
}

Class* addClass(const char* name, ClassFactory factory, const char* parent) {
    ClassRegistry& registry = ClassRegistry::instance();
    return registry.add(std::make_unique<Class>(name, factory, registry.find(parent)));
}

} // namespace

void registerAudioScriptClasses() {
    Class* streamed = addClass("StreamedSample", createStreamedSample, "Entity");
    streamed->addMethod("loadStreamedSample", streamedLoad, {kString}, {});
    streamed->addMethod("playStreamedSample", streamedPlay, {kInt}, {});
    streamed->addMethod("pauseStreamedSample", streamedPause, {}, {});
    streamed->addMethod("resumeStreamedSample", streamedResume, {}, {});
    streamed->addMethod("stopStreamedSample", streamedStop, {}, {});

    Class* sample = addClass("Sample", createSample, "Entity");
    sample->addMethod("loadSample", sampleLoad, {kString, kBool}, {});
    sample->addMethod("playSample", samplePlay, {kInt, kFloat, kFloat}, {});
    sample->addMethod("stopSample", sampleStop, {}, {});
    sample->addMethod("setSamplePitch", sampleSetPitch, {kFloat}, {});
    sample->addMethod("setSampleVolume", sampleSetVolume, {kFloat}, {});
    sample->addMethod("getSampleDuration", sampleGetDuration, {}, {kFloat});
}

} // namespace talven
