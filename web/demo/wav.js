// WAV files to and from Float32Arrays, one per channel: 16-bit PCM and
// 32-bit float, the encodings the demo writes and the tests read.

/** Encodes channels of one length as a WAV file: 'float' (32-bit) or 'pcm16'. */
export function encodeWav(channels, rate, encoding = 'float') {
  const frames = channels[0].length;
  const width = encoding === 'float' ? 4 : 2;
  const data = frames * channels.length * width;
  const bytes = new ArrayBuffer(44 + data);
  const v = new DataView(bytes);
  const text = (at, s) => { for (let i = 0; i < s.length; ++i) v.setUint8(at + i, s.charCodeAt(i)); };
  text(0, 'RIFF');
  v.setUint32(4, 36 + data, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, encoding === 'float' ? 3 : 1, true);
  v.setUint16(22, channels.length, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * channels.length * width, true);
  v.setUint16(32, channels.length * width, true);
  v.setUint16(34, 8 * width, true);
  text(36, 'data');
  v.setUint32(40, data, true);
  let at = 44;
  for (let t = 0; t < frames; ++t) {
    for (const lane of channels) {
      if (encoding === 'float') {
        v.setFloat32(at, lane[t], true);
      } else {
        v.setInt16(at, Math.max(-32768, Math.min(32767, Math.round(lane[t] * 32768))), true);
      }
      at += width;
    }
  }
  return new Uint8Array(bytes);
}

/** Decodes a PCM (8 to 32 bits) or float WAV file: { rate, channels }. */
export function decodeWav(bytes) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (tag(0) !== 'RIFF' || tag(8) !== 'WAVE') throw new Error('not a WAV file');
  let format = null;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = tag(at);
    const size = v.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ') {
      let code = v.getUint16(body, true);
      if (code === 0xfffe) code = v.getUint16(body + 24, true);
      format = { code, count: v.getUint16(body + 2, true), rate: v.getUint32(body + 4, true), bits: v.getUint16(body + 14, true) };
    } else if (id === 'data' && format) {
      const width = format.bits / 8;
      const frames = Math.floor(Math.min(size, bytes.length - body) / (width * format.count));
      const channels = Array.from({ length: format.count }, () => new Float32Array(frames));
      for (let t = 0, p = body; t < frames; ++t) {
        for (let c = 0; c < format.count; ++c, p += width) {
          let s;
          if (format.code === 3) s = width === 4 ? v.getFloat32(p, true) : v.getFloat64(p, true);
          else if (width === 1) s = (v.getUint8(p) - 128) / 128;
          else if (width === 2) s = v.getInt16(p, true) / 32768;
          else if (width === 3) s = ((v.getUint8(p + 2) << 24 | v.getUint8(p + 1) << 16 | v.getUint8(p) << 8) >> 8) / 8388608;
          else s = v.getInt32(p, true) / 2147483648;
          channels[c][t] = s;
        }
      }
      return { rate: format.rate, channels };
    }
    at = body + size + (size & 1);
  }
  throw new Error('WAV file without fmt and data chunks');
}
