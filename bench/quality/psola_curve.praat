# Pitch-synchronous overlap-add along a ramp: every pitch point at time t
# scaled by the ratio running linearly from `first` at `onset` s to `last`
# at `offset` s, held beyond.
form psola curve
  sentence in
  sentence out
  real onset 0
  real first 1
  real offset 1
  real last 1
endform
sound = Read from file: in$
manipulation = To Manipulation: 0.01, 60, 600
tier = Extract pitch tier
Formula: "self * (if x < onset then first else if x > offset then last else first + (last - first) * (x - onset) / (offset - onset) fi fi)"
selectObject: manipulation
plusObject: tier
Replace pitch tier
selectObject: manipulation
result = Get resynthesis (overlap-add)
Save as WAV file: out$
