# Pitch-synchronous overlap-add: every pitch point scaled by the ratio.
form psola
  sentence in
  sentence out
  real ratio 1.5
endform
sound = Read from file: in$
duration = Get total duration
manipulation = To Manipulation: 0.01, 60, 600
tier = Extract pitch tier
Multiply frequencies: 0, duration, ratio
selectObject: manipulation
plusObject: tier
Replace pitch tier
selectObject: manipulation
result = Get resynthesis (overlap-add)
Save as WAV file: out$
