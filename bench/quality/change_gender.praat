# praat's "Change gender": formants moved by a ratio of their own, the pitch
# median moved by `ratio` (the pitch range kept, the duration kept).
form change gender
  sentence in
  sentence out
  real formant 1.0
  real ratio 1.0
endform
sound = Read from file: in$
pitch = To Pitch: 0, 50, 600
median = Get quantile: 0, 0, 0.5, "Hertz"
selectObject: sound
result = Change gender: 50, 600, formant, median * ratio, 1, 1
Save as WAV file: out$
