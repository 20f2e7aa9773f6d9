// Re-centring a tilt: the rotation that takes a reference reading (the orientation the player
// chose as "lying flat") onto lying flat, (0, 0, -1) g, applied to every later reading.
// Pure value type, any thread; callback-safe.
#pragma once

struct TiltVector {
    double x = 0, y = 0, z = 0;
};

class TiltCalibration {
public:
    // `reference` becomes lying flat; a zero vector resets to no rotation.
    void setReference(TiltVector reference);
    void reset();
    TiltVector apply(TiltVector reading) const;

private:
    // Row-major rotation; the identity until a reference is set.
    double m_r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};
